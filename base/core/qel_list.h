// CQelList: a doubly linked list of pointer-like elements. The list owns its nodes, not the
// elements they hold.
#pragma once
#include <cstdint>

template <typename T>
class CQelList {
 public:
  struct Node {
    Node* pPrev;
    Node* pNext;
    T element;

    T GetElement() const { return element; }
    Node* GetNext() const { return pNext; }
    // Links a new empty node next to this one; the list's head, tail and count stay as they
    // are (for lists managed node by node).
    Node* InsertBefore() {
      Node* node = new Node{pPrev, this, T()};
      if (pPrev) pPrev->pNext = node;
      pPrev = node;
      return node;
    }
    Node* InsertAfter() {
      Node* node = new Node{this, pNext, T()};
      if (pNext) pNext->pPrev = node;
      pNext = node;
      return node;
    }
  };

  CQelList() = default;
  virtual ~CQelList() { FreeNodes(); }
  virtual int GetCount() const { return m_nCount; }
  virtual bool IsEmpty() const { return GetCount() == 0; }

  CQelList(const CQelList&) = delete;
  CQelList& operator=(const CQelList&) = delete;

  T AddTail(T element) {
    Node* node = new Node{m_pTail, nullptr, element};
    if (m_pTail)
      m_pTail->pNext = node;
    else
      m_pHead = node;
    m_pTail = node;
    ++m_nCount;
    return element;
  }

  T AddHead(T element) {
    Node* node = new Node{nullptr, m_pHead, element};
    if (m_pHead)
      m_pHead->pPrev = node;
    else
      m_pTail = node;
    m_pHead = node;
    ++m_nCount;
    return element;
  }

  // The head's element, or null on an empty list.
  T RemoveHead() {
    if (m_pHead == nullptr) return T();
    T element = m_pHead->element;
    RemoveAt(m_pHead);
    return element;
  }

  void RemoveAt(Node* node) {
    if (m_nCount == 0 || node == nullptr) return;
    if (node->pPrev)
      node->pPrev->pNext = node->pNext;
    else
      m_pHead = node->pNext;
    if (node->pNext)
      node->pNext->pPrev = node->pPrev;
    else
      m_pTail = node->pPrev;
    delete node;
    --m_nCount;
  }

  // Frees every node from the tail backwards; the elements are left alone.
  void RemoveAll() { FreeNodes(); }

  Node* GetHeadNode() const { return m_pHead; }
  Node* GetTailNode() const { return m_pTail; }

 protected:
  Node* m_pHead = nullptr;
  Node* m_pTail = nullptr;
  int32_t m_nCount = 0;

 private:
  void FreeNodes() {
    while (m_pTail != nullptr) {
      Node* prev = m_pTail->pPrev;
      delete m_pTail;
      m_pTail = prev;
    }
    m_pHead = nullptr;
    m_nCount = 0;
  }
};
