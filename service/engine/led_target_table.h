// The LED adjustment's targets: per LED row (0 red .. 5 opposite blue) the front and back target
// and the parameter ids of the front and back LED word.
#pragma once
#include <cstdint>

class CLedTargetTable {
 public:
  static const int kRows = 6;
  CLedTargetTable();
  virtual ~CLedTargetTable() = default;
  // 0 for a row of 6 or more.
  virtual uint32_t GetTargetFront(int row) const;
  virtual uint32_t GetTargetBack(int row) const;
  virtual uint32_t GetFrontParameter(int row) const;
  virtual uint32_t GetBackParameter(int row) const;

  // Every row gets the side targets, but the blue rows (2 and 5) of a grey composition get 1.
  void Fill(uint32_t front, uint32_t back, bool grey);

 private:
  struct Row {
    uint32_t front, back, frontId, backId;
  };
  static bool Valid(int row) { return row >= 0 && row < kRows; }
  Row m_rows[kRows];
};

// Copies each of LED words 1 to 6 of a side into the saved words of that side when it is not 0.
void MergeLedResults(uint16_t* savedFront, uint16_t* savedBack, const uint16_t* front, const uint16_t* back);
