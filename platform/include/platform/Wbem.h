// The system management service (WMI) as the input layer asks it for the Plug and Play device ids:
// the locator, a namespace's services, an instance enumerator and a class object, with the values
// the query takes. The interfaces list every method up to the last one called, in their documented
// order. WMI is absent on this platform: the locator's class is not registered, so its creation
// fails and the caller goes on without the list (the Windows build talks to the system's).
#pragma once

#include "platform/Com.h"

using BSTR = WCHAR*;
using CIMTYPE = LONG;

// {4590F811-1D3A-11D0-891F-00AA004B2E24}
inline constexpr CLSID CLSID_WbemLocator = {
    0x4590F811, 0x1D3A, 0x11D0, {0x89, 0x1F, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};
// {DC12A687-737F-11CF-884D-00AA004B2E24}
inline constexpr IID IID_IWbemLocator = {
    0xDC12A687, 0x737F, 0x11CF, {0x88, 0x4D, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};

inline constexpr LONG WBEM_FLAG_RETURN_IMMEDIATELY = 0x10;
inline constexpr LONG WBEM_FLAG_FORWARD_ONLY = 0x20;

// The proxy security CoSetProxyBlanket sets.
inline constexpr DWORD RPC_C_AUTHN_WINNT = 10;
inline constexpr DWORD RPC_C_AUTHZ_NONE = 0;
inline constexpr DWORD RPC_C_AUTHN_LEVEL_CALL = 3;
inline constexpr DWORD RPC_C_IMP_LEVEL_IMPERSONATE = 3;
inline constexpr DWORD EOAC_NONE = 0;

inline constexpr VARTYPE VT_BSTR = 8;

// An automation value (24 bytes on a 64-bit system: the type, three reserved words and a union
// as large as two pointers).
struct VARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        BSTR bstrVal;
        LONGLONG llVal;
        struct {
            void* pvRecord;
            void* pRecInfo;
        } record;
    };
};

struct IWbemContext;
struct IWbemServices;
struct IWbemClassObject;

struct IWbemLocator : IUnknown {
    virtual HRESULT ConnectServer(BSTR networkResource, BSTR user, BSTR password, BSTR locale,
                                  LONG securityFlags, BSTR authority, IWbemContext* context,
                                  IWbemServices** services) = 0;
};

struct IEnumWbemClassObject : IUnknown {
    virtual HRESULT Reset() = 0;
    virtual HRESULT Next(LONG timeout, ULONG count, IWbemClassObject** objects,
                         ULONG* returned) = 0;
};

struct IWbemServices : IUnknown {
    // The methods before CreateInstanceEnum, which the layer never calls, hold their places.
    virtual HRESULT OpenNamespace(BSTR, LONG, IWbemContext*, IWbemServices**, void**) = 0;
    virtual HRESULT CancelAsyncCall(void*) = 0;
    virtual HRESULT QueryObjectSink(LONG, void**) = 0;
    virtual HRESULT GetObject(BSTR, LONG, IWbemContext*, IWbemClassObject**, void**) = 0;
    virtual HRESULT GetObjectAsync(BSTR, LONG, IWbemContext*, void*) = 0;
    virtual HRESULT PutClass(IWbemClassObject*, LONG, IWbemContext*, void**) = 0;
    virtual HRESULT PutClassAsync(IWbemClassObject*, LONG, IWbemContext*, void*) = 0;
    virtual HRESULT DeleteClass(BSTR, LONG, IWbemContext*, void**) = 0;
    virtual HRESULT DeleteClassAsync(BSTR, LONG, IWbemContext*, void*) = 0;
    virtual HRESULT CreateClassEnum(BSTR, LONG, IWbemContext*, IEnumWbemClassObject**) = 0;
    virtual HRESULT CreateClassEnumAsync(BSTR, LONG, IWbemContext*, void*) = 0;
    virtual HRESULT PutInstance(IWbemClassObject*, LONG, IWbemContext*, void**) = 0;
    virtual HRESULT PutInstanceAsync(IWbemClassObject*, LONG, IWbemContext*, void*) = 0;
    virtual HRESULT DeleteInstance(BSTR, LONG, IWbemContext*, void**) = 0;
    virtual HRESULT DeleteInstanceAsync(BSTR, LONG, IWbemContext*, void*) = 0;
    virtual HRESULT CreateInstanceEnum(BSTR className, LONG flags, IWbemContext* context,
                                       IEnumWbemClassObject** instances) = 0;
};

struct IWbemClassObject : IUnknown {
    virtual HRESULT GetQualifierSet(void**) = 0;
    virtual HRESULT Get(LPCWSTR name, LONG flags, VARIANT* value, CIMTYPE* type, LONG* flavor) = 0;
};
