// Stand-ins for the system's side of a DirectShow graph that the base-class layer's tests drive by
// hand: a media sample over a buffer of its own, and a filter with one input pin that records
// what reaches it.
#pragma once

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "Main/Windows/DxUseCStrmBaseFilter.h"

namespace velk_test {

// A sample with its own buffer; times name byte ranges for the asynchronous reader.
class TestMediaSample final : public IMediaSample {
  public:
    explicit TestMediaSample(LONG size) : buffer_(static_cast<std::size_t>(size), 0xCD) {}
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IUnknown || iid == IID_IMediaSample) {
            *object = static_cast<IMediaSample*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++references_; }
    // Owned by the test: the count only shows what others hold.
    ULONG Release() override { return --references_; }
    HRESULT GetPointer(BYTE** buffer) override {
        *buffer = buffer_.data();
        return S_OK;
    }
    LONG GetSize() override { return static_cast<LONG>(buffer_.size()); }
    HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override {
        if (!timed_) return VFW_E_SAMPLE_TIME_NOT_SET;
        *start = start_;
        *end = end_;
        return S_OK;
    }
    HRESULT SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override {
        timed_ = start != nullptr && end != nullptr;
        if (timed_) {
            start_ = *start;
            end_ = *end;
        }
        return S_OK;
    }
    HRESULT IsSyncPoint() override { return S_OK; }
    HRESULT SetSyncPoint(BOOL) override { return S_OK; }
    HRESULT IsPreroll() override { return S_FALSE; }
    HRESULT SetPreroll(BOOL) override { return S_OK; }
    LONG GetActualDataLength() override { return actual_; }
    HRESULT SetActualDataLength(LONG length) override {
        if (length < 0 || length > GetSize()) return VFW_E_BUFFER_OVERFLOW;
        actual_ = length;
        return S_OK;
    }
    HRESULT GetMediaType(AM_MEDIA_TYPE** type) override {
        *type = nullptr;
        return S_FALSE;
    }
    HRESULT SetMediaType(AM_MEDIA_TYPE*) override { return S_OK; }
    HRESULT IsDiscontinuity() override { return S_FALSE; }
    HRESULT SetDiscontinuity(BOOL) override { return S_OK; }
    HRESULT GetMediaTime(LONGLONG*, LONGLONG*) override { return VFW_E_MEDIA_TIME_NOT_SET; }
    HRESULT SetMediaTime(LONGLONG*, LONGLONG*) override { return S_OK; }

    // Asks for `length` bytes from `position`, in the reader's byte units.
    void SetByteRange(LONGLONG position, LONGLONG length) {
        REFERENCE_TIME start = position * kReferenceTimeUnits;
        REFERENCE_TIME end = (position + length) * kReferenceTimeUnits;
        SetTime(&start, &end);
    }
    const BYTE* Data() const { return buffer_.data(); }
    ULONG References() const { return references_.load(); }

  private:
    std::vector<BYTE> buffer_;
    std::atomic<ULONG> references_{1};
    bool timed_ = false;
    REFERENCE_TIME start_ = 0, end_ = 0;
    LONG actual_ = 0;
};

class RecordingFilter;

// An input pin that takes one media type pattern and records the samples' bytes and the calls.
class RecordingPin final : public ZiDaz::D_CBaseInputPin {
  public:
    RecordingPin(ZiDaz::D_CBaseFilter* filter, const AM_MEDIA_TYPE& pattern)
        : D_CBaseInputPin(filter, u"In"), pattern_(pattern) {}
    HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override {
        return ZiDaz::MediaTypeFits(pattern_, *type) ? S_OK : S_FALSE;
    }
    HRESULT Receive(IMediaSample* sample) override {
        const HRESULT hr = D_CBaseInputPin::Receive(sample);
        if (hr != S_OK) return hr;
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        received.emplace_back(reinterpret_cast<const char*>(data),
                              static_cast<std::size_t>(sample->GetActualDataLength()));
        return S_OK;
    }
    HRESULT EndOfStream() override {
        ++endsOfStream;
        return S_OK;
    }
    std::vector<std::string> received;
    int endsOfStream = 0;

  private:
    AM_MEDIA_TYPE pattern_;
};

class RecordingFilter final : public ZiDaz::D_CBaseFilter {
  public:
    explicit RecordingFilter(const AM_MEDIA_TYPE& pattern)
        : D_CBaseFilter(CLSID{}), pin(this, pattern) {}
    int GetPinCount() override { return 1; }
    ZiDaz::D_CBasePin* GetPin(int index) override { return index == 0 ? &pin : nullptr; }
    RecordingPin pin;
};

}  // namespace velk_test
