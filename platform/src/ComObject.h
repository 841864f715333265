// Reference counting shared by the platform's COM objects: one atomic count per object, deleted at
// the last Release, and QueryInterface for IUnknown and the object's own interface.
#pragma once

#include <atomic>

#include "platform/Com.h"

namespace platform {

template <typename Interface>
class ComObject : public Interface {
  public:
    ULONG AddRef() override { return ++references_; }
    ULONG Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

  protected:
    virtual ~ComObject() = default;
    HRESULT QueryFor(REFIID iid, const IID& own, void** object) {
        if (object == nullptr) return E_POINTER;
        if (iid == IID_IUnknown || iid == own) {
            *object = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }

  private:
    std::atomic<ULONG> references_{1};
};

}  // namespace platform
