// What every Direct3D and DXGI stand-in of the back-end tests answers alike: no other interface,
// and reference counting whose Release counts its calls and never deletes the object (the test
// owns it).
#pragma once

#include "platform/Com.h"

namespace ZiDaz::testing {

template <typename Interface>
class FakeUnknown : public Interface {
  public:
    virtual ~FakeUnknown() = default;
    HRESULT QueryInterface(REFIID, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++references; }
    ULONG Release() override {
        ++releases;
        return references > 0 ? --references : 0;
    }

    ULONG references = 1;
    int releases = 0;  // calls of Release
};

}  // namespace ZiDaz::testing
