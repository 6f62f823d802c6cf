// CComRef: one counted reference to a COM object, released when it goes.
#pragma once
#include <unknwn.h>

#include <utility>

template <class T>
class CComRef {
 public:
  CComRef() = default;
  // Takes a new reference to object.
  CComRef(T* object) : pointer(object) {  // NOLINT: implicit, as a pointer
    if (pointer) pointer->AddRef();
  }
  CComRef(const CComRef& other) : CComRef(other.pointer) {}
  CComRef(CComRef&& other) noexcept : pointer(std::exchange(other.pointer, nullptr)) {}
  CComRef& operator=(CComRef other) noexcept {
    std::swap(pointer, other.pointer);
    return *this;
  }
  ~CComRef() { Reset(); }

  // Takes over a reference the caller holds (a new object's first one).
  static CComRef Adopt(T* object) {
    CComRef made;
    made.pointer = object;
    return made;
  }
  // Releases the reference; what Release answers (0 when the object is gone).
  unsigned long Reset() {
    T* object = std::exchange(pointer, nullptr);
    return object ? object->Release() : 0;
  }
  // For an operation that hands out a reference: the old one is released.
  T** Out() {
    Reset();
    return &pointer;
  }
  void** OutVoid() { return reinterpret_cast<void**>(Out()); }

  T* Get() const { return pointer; }
  T* operator->() const { return pointer; }
  explicit operator bool() const { return pointer != nullptr; }

 private:
  T* pointer = nullptr;
};
