// The device's persistent state for one command: under the store's lock, read before and
// written after when the command changed it. Used by the device's source files only.
#pragma once
#include "device.h"

namespace kt_emu {

// Access to the persistent state for one command: under the store's lock, read before and
// written after when the command changed it.
class ScannerDevice::StateTxn {
 public:
  explicit StateTxn(ScannerDevice& d) : d_(d), before_() {
    if (d_.store_) {
      d_.store_->Lock();
      d_.store_->Load(d_.state_);
    }
    before_ = d_.state_;
  }
  ~StateTxn() {
    if (d_.store_) {
      if (!(d_.state_ == before_)) d_.store_->Save(d_.state_);
      d_.store_->Unlock();
    }
  }
  DeviceState& s() { return d_.state_; }

 private:
  ScannerDevice& d_;
  DeviceState before_;
};

}  // namespace kt_emu
