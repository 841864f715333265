/*
 * Runs a small script of reads against the memory reader and compares each answer with a simple
 * model of the same bytes. Expect is that model: it tells how many bytes a read must give.
 * Synchronous reads are checked on the spot, while queued requests are remembered with their
 * expected result until `collect` takes them back in the order they were made. After the script
 * the queue is emptied, the references are dropped one by one, and the count of live DirectShow
 * objects must be what it was at the start.
 */
#include "fuzz/MemSourceFuzzEntry.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "Main/Windows/DxUseCStrmBaseFilter.h"
#include "Source/Library/Main/Windows/DirectShowTestObjects.h"

namespace {

using velk_test::TestMediaSample;
using ZiDaz::CountLiveDirectShowObjects;
using ZiDaz::D_CMemReader;
using ZiDaz::D_CMemStream;

void Check(bool ok) {
    if (!ok) std::abort();
}

struct Expected {
    LONGLONG position;
    LONG length;  // the bytes a read of the request must give
};

// With 100 bytes, a read of 10 at 95 must give 5, and one at 100 or beyond gives 0.
Expected Expect(std::size_t size, LONGLONG position, LONG wanted) {
    if (position < 0 || wanted <= 0 || position >= static_cast<LONGLONG>(size))
        return {position, 0};
    const LONGLONG left = static_cast<LONGLONG>(size) - position;
    return {position, left < wanted ? static_cast<LONG>(left) : wanted};
}

}  // namespace

int RunMemSourceFuzzInput(const std::uint8_t* data, std::size_t size) {
    const int before = CountLiveDirectShowObjects();
    {
        D_CMemStream stream(data, static_cast<LONGLONG>(size));
        AM_MEDIA_TYPE type = {};
        type.majortype = MEDIATYPE_Stream;
        type.subtype = MEDIASUBTYPE_MPEG1Audio;
        auto* reader = new D_CMemReader(&stream, type);
        void* object = nullptr;
        Check(reader->GetPin(0)->QueryInterface(IID_IAsyncReader, &object) == S_OK);
        auto* async = static_cast<IAsyncReader*>(object);
        LONGLONG total = -1, available = -1;
        Check(async->Length(&total, &available) == S_OK);
        Check(total == static_cast<LONGLONG>(size) && available == total);

        // Samples of a few sizes; queued ones are collected before they are used again.
        std::vector<std::unique_ptr<TestMediaSample>> samples;
        for (LONG s : {1, 7, 512, 4096}) samples.push_back(std::make_unique<TestMediaSample>(s));
        std::vector<BYTE> scratch(4096);
        struct Queued {
            TestMediaSample* sample;
            Expected expected;
        };
        std::vector<Queued> queued;
        // Waits with a timeout of 0, so each queued request must already be finished. The user
        // value carries the sample's own address, which ties each answer to its request.
        auto collect = [&](bool flushing) {
            for (const Queued& q : queued) {
                IMediaSample* done = nullptr;
                DWORD_PTR user = 0;
                const HRESULT hr = async->WaitForNext(0, &done, &user);
                Check(done == q.sample && user == reinterpret_cast<DWORD_PTR>(q.sample));
                if (flushing) {
                    // During a flush the samples must still be handed back, but with an error, and
                    // their contents are not looked at.
                    Check(hr == VFW_E_WRONG_STATE);
                    continue;
                }
                Check(q.sample->GetActualDataLength() == q.expected.length);
                Check(std::memcmp(q.sample->Data(), data + q.expected.position,
                                  static_cast<std::size_t>(q.expected.length)) == 0);
            }
            queued.clear();
            // One wait more than there were requests must yield neither success nor a sample.
            IMediaSample* none = nullptr;
            DWORD_PTR user = 0;
            Check(async->WaitForNext(0, &none, &user) != S_OK && none == nullptr);
        };
        // At most 64 steps, or 320 bytes, act as script; an incomplete last step is ignored.
        const std::size_t steps = size / 5 < 64 ? size / 5 : 64;
        for (std::size_t i = 0; i < steps; ++i) {
            const std::uint8_t* op = data + i * 5;
            // The range is -16 to size + 15. With 100 bytes, a raw value of 10 gives -6 and 130
            // gives 114.
            const LONGLONG position =
                static_cast<LONGLONG>(op[1] | op[2] << 8) % (static_cast<LONGLONG>(size) + 32) - 16;
            // At most 4096, the size of `scratch`.
            const LONG length = static_cast<LONG>((op[3] | op[4] << 8) % 4097);
            // Bits 4 and 5 pick the sample and bits 0 and 1 the operation: 0x22 queues a request
            // on the 512-byte sample.
            TestMediaSample* sample = samples[op[0] >> 4 & 3].get();
            const LONG fits = length < sample->GetSize() ? length : sample->GetSize();
            switch (op[0] & 3) {
                case 0: {
                    const HRESULT hr = async->SyncRead(position, length, scratch.data());
                    if (position < 0) {
                        Check(hr == E_INVALIDARG);
                        break;
                    }
                    const Expected e = Expect(size, position, length);
                    Check(hr == (e.length == length ? S_OK : S_FALSE));
                    // With nothing to compare, the position may lie past the end, so the start of
                    // the data is used rather than an address outside it.
                    Check(std::memcmp(scratch.data(), data + (e.length ? position : 0),
                                      static_cast<std::size_t>(e.length)) == 0);
                    break;
                }
                case 1: {
                    // A sample still queued is not the caller's to read into.
                    bool busy = false;
                    for (const Queued& q : queued) busy = busy || q.sample == sample;
                    if (busy || position < 0) break;
                    sample->SetByteRange(position, length);
                    const HRESULT hr = async->SyncReadAligned(sample);
                    const Expected e = Expect(size, position, fits);
                    // The result is held against the length asked for, not what fits: 600 bytes
                    // into the 512-byte sample must give S_FALSE even when 600 are left.
                    Check(hr == (e.length == length ? S_OK : S_FALSE));
                    Check(sample->GetActualDataLength() == e.length);
                    Check(std::memcmp(sample->Data(), data + (e.length ? position : 0),
                                      static_cast<std::size_t>(e.length)) == 0);
                    break;
                }
                case 2: {
                    bool busy = false;
                    for (const Queued& q : queued) busy = busy || q.sample == sample;
                    if (busy || position < 0) break;
                    sample->SetByteRange(position, length);
                    const HRESULT hr = async->Request(sample, reinterpret_cast<DWORD_PTR>(sample));
                    // A request exactly at the end is accepted and comes back empty; only one
                    // beyond it must be refused, and it is then not queued.
                    if (position > static_cast<LONGLONG>(size)) {
                        Check(FAILED(hr));
                        break;
                    }
                    Check(hr == S_OK);
                    queued.push_back({sample, Expect(size, position, fits)});
                    break;
                }
                default: {
                    const bool flush = (op[0] & 4) != 0;
                    // The flush has to begin before collecting, so the pending requests come back
                    // as cancelled, and end afterwards so later steps can read again.
                    if (flush) async->BeginFlush();
                    collect(flush);
                    if (flush) async->EndFlush();
                    break;
                }
            }
        }
        // Requests may still be pending when the script ends, and they hold samples that are
        // checked below.
        collect(false);
        async->Release();
        // With the interface released first, this is the last reference, so the count must reach
        // 0.
        Check(reader->Release() == 0);
        // Only the reference each sample started with may remain.
        for (const auto& s : samples) Check(s->References() == 1);
    }
    Check(CountLiveDirectShowObjects() == before);
    return 0;
}
