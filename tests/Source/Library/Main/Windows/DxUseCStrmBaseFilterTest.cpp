// The base-class layer and the library's own filters, driven by hand the way a graph manager and
// a splitter drive them: the memory source's asynchronous reads, pin negotiation, the sample
// grabber's pass-through, and that every object goes when its last reference does. The graphs the
// system builds around them are tested under Windows with the MP3 converter.
#include "Main/Windows/DxUseCStrmBaseFilter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Main/DxBaseImage.h"

#include "Source/Library/Main/Windows/DirectShowTestObjects.h"
#include "fuzz/FuzzReplay.h"
#include "fuzz/MemSourceFuzzEntry.h"

namespace ZiDaz {
namespace {

using velk_test::RecordingFilter;
using velk_test::TestMediaSample;

AM_MEDIA_TYPE TypeOf(const GUID& major, const GUID& sub) {
    AM_MEDIA_TYPE type = {};
    type.majortype = major;
    type.subtype = sub;
    return type;
}

std::vector<BYTE> Counting(std::size_t size) {
    std::vector<BYTE> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<BYTE>(i * 7 + 3);
    return bytes;
}

class MemReaderTest : public ::testing::Test {
  protected:
    MemReaderTest() : bytes_(Counting(1000)), stream_(bytes_.data(), 1000) {
        baseline_ = CountLiveDirectShowObjects();
        reader_ = new D_CMemReader(&stream_, TypeOf(MEDIATYPE_Stream, MEDIASUBTYPE_MPEG1Audio));
        void* object = nullptr;
        EXPECT_EQ(reader_->GetPin(0)->QueryInterface(IID_IAsyncReader, &object), S_OK);
        async_ = static_cast<IAsyncReader*>(object);
    }
    ~MemReaderTest() override {
        async_->Release();
        EXPECT_EQ(reader_->Release(), 0u);
        EXPECT_EQ(CountLiveDirectShowObjects(), baseline_);
    }
    bool HoldsBytes(const TestMediaSample& sample, std::size_t from, std::size_t count) {
        return std::memcmp(sample.Data(), bytes_.data() + from, count) == 0;
    }
    std::vector<BYTE> bytes_;
    D_CMemStream stream_;
    D_CMemReader* reader_ = nullptr;
    IAsyncReader* async_ = nullptr;
    int baseline_ = 0;
};

TEST_F(MemReaderTest, ReadsRangesAndCutsThemAtTheEnd) {
    LONGLONG total = 0, available = 0;
    EXPECT_EQ(async_->Length(&total, &available), S_OK);
    EXPECT_EQ(total, 1000);
    EXPECT_EQ(available, 1000);
    BYTE out[64];
    EXPECT_EQ(async_->SyncRead(10, 64, out), S_OK);
    EXPECT_EQ(std::memcmp(out, bytes_.data() + 10, 64), 0);
    EXPECT_EQ(async_->SyncRead(990, 64, out), S_FALSE);  // only 10 bytes are left
    EXPECT_EQ(std::memcmp(out, bytes_.data() + 990, 10), 0);
    EXPECT_EQ(async_->SyncRead(-1, 4, out), E_INVALIDARG);

    TestMediaSample sample(256);
    sample.SetByteRange(100, 200);
    EXPECT_EQ(async_->SyncReadAligned(&sample), S_OK);
    EXPECT_EQ(sample.GetActualDataLength(), 200);
    EXPECT_TRUE(HoldsBytes(sample, 100, 200));
    // A range longer than the sample is cut to its buffer; one past the end to what is left.
    sample.SetByteRange(0, 5000);
    EXPECT_EQ(async_->SyncReadAligned(&sample), S_FALSE);
    EXPECT_EQ(sample.GetActualDataLength(), 256);
    sample.SetByteRange(900, 200);
    EXPECT_EQ(async_->SyncReadAligned(&sample), S_FALSE);
    EXPECT_EQ(sample.GetActualDataLength(), 100);
    EXPECT_TRUE(HoldsBytes(sample, 900, 100));
}

TEST_F(MemReaderTest, QueuedRequestsComeBackInOrderFilledAndFlushHandsThemBack) {
    TestMediaSample a(100), b(100), c(100), untimed(100), late(100);
    a.SetByteRange(0, 100);
    b.SetByteRange(500, 100);
    late.SetByteRange(1001, 10);
    EXPECT_EQ(async_->Request(&untimed, 9), VFW_E_SAMPLE_TIME_NOT_SET);
    EXPECT_EQ(async_->Request(&late, 9), kHresultHandleEof);
    EXPECT_EQ(async_->Request(&a, 1), S_OK);
    EXPECT_EQ(async_->Request(&b, 2), S_OK);
    EXPECT_EQ(a.References(), 2u);  // held while queued

    IMediaSample* done = nullptr;
    DWORD_PTR user = 0;
    EXPECT_EQ(async_->WaitForNext(0, &done, &user), S_OK);
    EXPECT_EQ(done, &a);
    EXPECT_EQ(user, 1u);
    EXPECT_EQ(a.References(), 1u);
    EXPECT_TRUE(HoldsBytes(a, 0, 100));
    EXPECT_EQ(async_->WaitForNext(0, &done, &user), S_OK);
    EXPECT_EQ(done, &b);
    EXPECT_TRUE(HoldsBytes(b, 500, 100));
    // Nothing queued: the wait times out at once with a zero time-out.
    EXPECT_EQ(async_->WaitForNext(0, &done, &user), VFW_E_TIMEOUT);
    EXPECT_EQ(done, nullptr);

    // A flush hands pending requests back unfilled, refuses new ones, and waits no more.
    c.SetByteRange(0, 10);
    EXPECT_EQ(async_->Request(&c, 3), S_OK);
    EXPECT_EQ(async_->BeginFlush(), S_OK);
    EXPECT_EQ(async_->Request(&a, 4), VFW_E_WRONG_STATE);
    EXPECT_EQ(async_->WaitForNext(0xFFFFFFFFu, &done, &user), VFW_E_WRONG_STATE);
    EXPECT_EQ(done, &c);
    EXPECT_EQ(user, 3u);
    EXPECT_EQ(async_->WaitForNext(0xFFFFFFFFu, &done, &user), VFW_E_WRONG_STATE);
    EXPECT_EQ(done, nullptr);
    EXPECT_EQ(async_->EndFlush(), S_OK);
    EXPECT_EQ(async_->Request(&a, 5), S_OK);
    EXPECT_EQ(async_->WaitForNext(0, &done, &user), S_OK);
    EXPECT_EQ(c.References(), 1u);
}

TEST(DirectShowPinsTest, ConnectionsNegotiateTheTypeAndEveryObjectGoesWithItsLastReference) {
    const int before = CountLiveDirectShowObjects();
    std::vector<BYTE> bytes = Counting(64);
    {
        D_CMemStream stream(bytes.data(), 64);
        auto* reader = new D_CMemReader(&stream, TypeOf(MEDIATYPE_Stream, MEDIASUBTYPE_MPEG1Audio));
        auto* grabber = new D_CSampleGrabber();
        const AM_MEDIA_TYPE pcm = TypeOf(MEDIATYPE_Audio, MEDIASUBTYPE_PCM);
        ASSERT_EQ(grabber->SetAcceptedMediaType(&pcm), S_OK);
        IPin* out = reader->GetPin(0);
        IPin* in = grabber->GetPin(0);
        // The reader offers a byte stream; a grabber of PCM takes none of it.
        EXPECT_EQ(out->Connect(in, nullptr), VFW_E_NO_ACCEPTABLE_TYPES);
        EXPECT_EQ(out->QueryAccept(&pcm), S_FALSE);
        IPin* peer = nullptr;
        EXPECT_EQ(out->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
        // A grabber of any stream does, and both ends agree on the type.
        const AM_MEDIA_TYPE anyStream = TypeOf(MEDIATYPE_Stream, GUID{});
        ASSERT_EQ(grabber->SetAcceptedMediaType(&anyStream), S_OK);
        ASSERT_EQ(out->Connect(in, nullptr), S_OK);
        EXPECT_EQ(out->Connect(in, nullptr), VFW_E_ALREADY_CONNECTED);
        AM_MEDIA_TYPE seen = {};
        ASSERT_EQ(grabber->GetConnectedMediaType(&seen), S_OK);
        EXPECT_TRUE(seen.majortype == MEDIATYPE_Stream);
        EXPECT_TRUE(seen.subtype == MEDIASUBTYPE_MPEG1Audio);
        FreeMediaTypeContents(&seen);
        ASSERT_EQ(in->ConnectedTo(&peer), S_OK);
        EXPECT_EQ(peer, out);
        peer->Release();
        // The grabber's output offers what its input took, and only that.
        IEnumMediaTypes* types = nullptr;
        ASSERT_EQ(grabber->GetPin(1)->EnumMediaTypes(&types), S_OK);
        AM_MEDIA_TYPE* offered[2] = {};
        ULONG fetched = 0;
        EXPECT_EQ(types->Next(2, offered, &fetched), S_FALSE);
        ASSERT_EQ(fetched, 1u);
        EXPECT_TRUE(offered[0]->subtype == MEDIASUBTYPE_MPEG1Audio);
        DeleteMediaType(offered[0]);
        types->Release();
        // Pins, enumerators and filters keep each other alive until the last reference goes.
        IEnumPins* pins = nullptr;
        ASSERT_EQ(grabber->EnumPins(&pins), S_OK);
        IPin* listed[3] = {};
        EXPECT_EQ(pins->Next(3, listed, &fetched), S_FALSE);
        EXPECT_EQ(fetched, 2u);
        for (ULONG i = 0; i < fetched; ++i) listed[i]->Release();
        EXPECT_EQ(out->Disconnect(), S_OK);
        EXPECT_EQ(in->Disconnect(), S_OK);
        EXPECT_EQ(in->Disconnect(), S_FALSE);
        EXPECT_EQ(grabber->Release(), 1u);  // the enumerator still holds it
        pins->Release();
        EXPECT_EQ(reader->Release(), 0u);
    }
    EXPECT_EQ(CountLiveDirectShowObjects(), before);
}

TEST(DirectShowPinsTest, TheGrabberHandsEverySampleToItsCallbackAndPassesItOn) {
    auto* grabber = new D_CSampleGrabber();
    const AM_MEDIA_TYPE pcm = TypeOf(MEDIATYPE_Audio, MEDIASUBTYPE_PCM);
    ASSERT_EQ(grabber->SetAcceptedMediaType(&pcm), S_OK);
    auto* sink = new RecordingFilter(pcm);
    // Upstream, a pin of the test's own offers PCM to the grabber's input.
    auto* source = new RecordingFilter(TypeOf(GUID{}, GUID{}));
    AM_MEDIA_TYPE type = pcm;
    type.formattype = FORMAT_WaveFormatEx;
    BYTE format[18] = {1, 0, 2, 0};
    type.pbFormat = format;
    type.cbFormat = sizeof(format);
    ASSERT_EQ(grabber->GetPin(0)->ReceiveConnection(&source->pin, &type), S_OK);
    ASSERT_EQ(grabber->GetPin(1)->Connect(&sink->pin, nullptr), S_OK);
    AM_MEDIA_TYPE downstream = {};
    ASSERT_EQ(sink->pin.ConnectionMediaType(&downstream), S_OK);
    EXPECT_EQ(downstream.cbFormat, sizeof(format));
    EXPECT_EQ(std::memcmp(downstream.pbFormat, format, sizeof(format)), 0);
    FreeMediaTypeContents(&downstream);

    struct Seen {
        std::vector<LONG> lengths;
    } seen;
    grabber->SetCallback(
        [](IMediaSample* sample, void* context) {
            static_cast<Seen*>(context)->lengths.push_back(sample->GetActualDataLength());
            return 0;
        },
        &seen);
    void* object = nullptr;
    ASSERT_EQ(grabber->GetPin(0)->QueryInterface(IID_IMemInputPin, &object), S_OK);
    auto* input = static_cast<IMemInputPin*>(object);
    TestMediaSample sample(8);
    BYTE* data = nullptr;
    sample.GetPointer(&data);
    std::memcpy(data, "abcdefgh", 8);
    sample.SetActualDataLength(5);
    // Stopped, nothing passes; running, every sample reaches the callback and then downstream.
    EXPECT_EQ(input->Receive(&sample), VFW_E_WRONG_STATE);
    ASSERT_EQ(sink->Run(0), S_OK);
    ASSERT_EQ(grabber->Run(0), S_OK);
    EXPECT_EQ(input->Receive(&sample), S_OK);
    sample.SetActualDataLength(8);
    EXPECT_EQ(input->Receive(&sample), S_OK);
    EXPECT_EQ(seen.lengths, (std::vector<LONG>{5, 8}));
    EXPECT_EQ(sink->pin.received, (std::vector<std::string>{"abcde", "abcdefgh"}));
    // Flushing drops samples on the way; the end of the stream passes on.
    EXPECT_EQ(grabber->GetPin(0)->BeginFlush(), S_OK);
    EXPECT_EQ(input->Receive(&sample), S_FALSE);
    EXPECT_EQ(grabber->GetPin(0)->EndFlush(), S_OK);
    EXPECT_EQ(grabber->GetPin(0)->EndOfStream(), S_OK);
    EXPECT_EQ(sink->pin.endsOfStream, 1);
    EXPECT_EQ(seen.lengths.size(), 2u);
    input->Release();
    grabber->Stop();
    sink->Stop();
    grabber->GetPin(1)->Disconnect();
    sink->pin.Disconnect();
    grabber->GetPin(0)->Disconnect();
    EXPECT_EQ(grabber->Release(), 0u);
    EXPECT_EQ(sink->Release(), 0u);
    EXPECT_EQ(source->Release(), 0u);
}

// ---- The movie renderer ---------------------------------------------------------------------

// A video type of the subtype over a VIDEOINFOHEADER of the size, with a colour table after it.
struct VideoType {
    VideoType(const GUID& subtype, LONG width, LONG height, int bits) {
        format.resize(sizeof(VIDEOINFOHEADER) + 1024);
        VIDEOINFOHEADER info = {};
        info.bmiHeader.biSize = 40;
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = height;
        info.bmiHeader.biBitCount = static_cast<WORD>(bits);
        std::memcpy(format.data(), &info, sizeof(info));
        for (int i = 0; i < 256; ++i) {
            BYTE* entry = format.data() + sizeof(VIDEOINFOHEADER) + i * 4;
            entry[0] = static_cast<BYTE>(i);  // blue
            entry[1] = static_cast<BYTE>(255 - i);
            entry[2] = 7;
        }
        type = TypeOf(MEDIATYPE_Video, subtype);
        type.formattype = FORMAT_VideoInfo;
        type.pbFormat = format.data();
        type.cbFormat = static_cast<ULONG>(format.size());
    }
    std::vector<BYTE> format;
    AM_MEDIA_TYPE type;
};

// A renderer connected (by hand, as a graph would) with the type, running without a clock, so that
// every sample shows at once.
D_CMovieRender* ConnectedRenderer(const AM_MEDIA_TYPE& type, RecordingFilter* upstream) {
    D_CMovieRender* r = NewMovieRenderer();
    EXPECT_EQ(r->GetPin(0)->ReceiveConnection(&upstream->pin, &type), S_OK);
    EXPECT_EQ(r->Run(0), S_OK);
    return r;
}

TEST(MovieRenderTest, TypesItTakesAndRefuses) {
    D_CMovieRender* r = NewMovieRenderer();
    const struct {
        GUID subtype;
        int index;
    } taken[] = {
        {MEDIASUBTYPE_RGB24, 0},  {MEDIASUBTYPE_RGB32, 1}, {MEDIASUBTYPE_YV12, 2},
        {MEDIASUBTYPE_NV12, 3},   {MEDIASUBTYPE_YUY2, 4},  {MEDIASUBTYPE_UYVY, 5},
        {MEDIASUBTYPE_YVYU, 6},   {MEDIASUBTYPE_NV11, 7},  {MEDIASUBTYPE_RGB565, 8},
        {MEDIASUBTYPE_RGB555, 9}, {MEDIASUBTYPE_RGB8, 10},
    };
    for (const auto& t : taken) {
        VideoType v(t.subtype, 8, 8, 32);
        EXPECT_EQ(r->CheckMediaType(&v.type), S_OK);
        EXPECT_EQ(MovieRenderFormatOf(t.subtype), t.index);
    }
    VideoType v(MEDIASUBTYPE_RGB24, 8, 8, 24);
    EXPECT_EQ(r->CheckMediaType(nullptr), E_POINTER);
    v.type.formattype = FORMAT_WaveFormatEx;
    EXPECT_EQ(r->CheckMediaType(&v.type), E_INVALIDARG);
    v.type.formattype = FORMAT_VideoInfo;
    v.type.majortype = MEDIATYPE_Audio;
    EXPECT_EQ(r->CheckMediaType(&v.type), E_FAIL);
    v.type.majortype = MEDIATYPE_Video;
    v.type.subtype = MEDIASUBTYPE_PCM;
    EXPECT_EQ(r->CheckMediaType(&v.type), E_FAIL);
    // A size the stream claims beyond any frame, or none, is refused before a buffer is made.
    for (LONG w : {0L, -4L, 20000L}) {
        VideoType big(MEDIASUBTYPE_RGB32, w, 8, 32);
        EXPECT_EQ(r->SetMediaType(&big.type), E_FAIL) << w;
    }
    EXPECT_EQ(r->frameBuffer, nullptr);
    EXPECT_EQ(r->Release(), 0u);
}

TEST(MovieRenderTest, FramesComeOutTopDownInTheirFormatAndShortSamplesAreSkipped) {
    auto* upstream = new RecordingFilter(TypeOf(GUID{}, GUID{}));
    // 24-bit RGB, 3 x 2, bottom-up: rows of 9 bytes padded to 12.
    {
        VideoType v(MEDIASUBTYPE_RGB24, 3, 2, 24);
        D_CMovieRender* r = ConnectedRenderer(v.type, upstream);
        EXPECT_EQ(r->formatIndex, MovieRenderRgb24);
        EXPECT_EQ(r->pitch, 12);
        EXPECT_EQ(r->bottomUp, 1);
        TestMediaSample sample(24);
        BYTE* data = nullptr;
        sample.GetPointer(&data);
        for (int i = 0; i < 24; ++i) data[i] = static_cast<BYTE>(i);
        sample.SetActualDataLength(24);
        IMemInputPin* input = nullptr;
        ASSERT_EQ(r->GetPin(0)->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input)),
                  S_OK);
        EXPECT_EQ(input->Receive(&sample), S_OK);
        EXPECT_EQ(r->newFrame.load(), 1);
        const auto* frame = static_cast<const BYTE*>(r->frameBuffer);
        EXPECT_EQ(frame[0], 12);  // the sample's last row comes first
        EXPECT_EQ(frame[12], 0);
        // The graph asking about another type later leaves the connected one's format.
        VideoType other(MEDIASUBTYPE_YUY2, 3, 2, 16);
        EXPECT_EQ(r->GetPin(0)->QueryAccept(&other.type), S_OK);
        EXPECT_EQ(r->formatIndex, MovieRenderRgb24);
        input->Release();
        r->Stop();
        r->GetPin(0)->Disconnect();
        EXPECT_EQ(r->Release(), 0u);
    }
    // YUY2, 4 x 2, top-down: converted to XRGB; a sample shorter than a frame leaves it.
    {
        VideoType v(MEDIASUBTYPE_YUY2, 4, -2, 16);
        D_CMovieRender* r = ConnectedRenderer(v.type, upstream);
        EXPECT_EQ(r->convert, 1);
        EXPECT_EQ(r->pitch, 16);
        EXPECT_EQ(r->uvWidth, 2);
        EXPECT_EQ(r->uvHeight, 2);
        EXPECT_EQ(r->yuvBuffer, nullptr);  // no device draws YUV planes here
        TestMediaSample sample(16);
        BYTE* data = nullptr;
        sample.GetPointer(&data);
        // White on the first row (Y 235), black on the second (Y 16), no colour (U = V = 128).
        const BYTE rows[16] = {235, 128, 235, 128, 235, 128, 235, 128,
                               16,  128, 16,  128, 16,  128, 16,  128};
        std::memcpy(data, rows, 16);
        sample.SetActualDataLength(15);
        EXPECT_EQ(r->DoRenderSample(&sample), S_OK);
        EXPECT_EQ(r->newFrame.load(), 0);
        sample.SetActualDataLength(16);
        EXPECT_EQ(r->DoRenderSample(&sample), S_OK);
        EXPECT_EQ(r->newFrame.load(), 1);
        // Exactly the library's own YUY2 conversion of the frame.
        std::vector<BYTE> expected(4 * 4 * 2);
        BASEIMAGE image = {};
        InitColorFormatXrgb8(&image.Format);
        image.Width = 4;
        image.Height = 2;
        image.Pitch = 16;
        image.Pixels = expected.data();
        UnpackYuy2Frame(rows, 4, 2, &image);
        EXPECT_EQ(std::memcmp(r->frameBuffer, expected.data(), expected.size()), 0);
        const auto* frame = static_cast<const BYTE*>(r->frameBuffer);
        EXPECT_GT(frame[0], frame[16]);  // the bright row stays on top
        r->Stop();
        r->GetPin(0)->Disconnect();
        EXPECT_EQ(r->Release(), 0u);
    }
    // YV12 and NV11 of odd sizes: the conversions write whole blocks, and the columns and rows
    // past them show the colour of the one before them, not what the memory held.
    struct OddCase {
        const char* name;
        GUID subtype;
        int w, h, columns, rows;  // the whole blocks' columns and rows
    };
    const OddCase odd[] = {{"YV12 5x3", MEDIASUBTYPE_YV12, 5, 3, 4, 2},
                           {"NV11 7x2", MEDIASUBTYPE_NV11, 7, 2, 4, 2}};
    for (const OddCase& c : odd) {
        SCOPED_TRACE(c.name);
        VideoType v(c.subtype, c.w, c.h, 12);
        D_CMovieRender* r = ConnectedRenderer(v.type, upstream);
        ASSERT_EQ(r->convert, 1);
        TestMediaSample sample(64);
        BYTE* data = nullptr;
        sample.GetPointer(&data);
        // Luma rising across and down, some colour.
        for (int i = 0; i < 64; ++i) data[i] = static_cast<BYTE>(i < c.w * c.h ? 60 + 9 * i : 90);
        sample.SetActualDataLength(64);
        EXPECT_EQ(r->DoRenderSample(&sample), S_OK);
        ASSERT_EQ(r->newFrame.load(), 1);
        const auto* frame = static_cast<const std::uint32_t*>(r->frameBuffer);
        const auto at = [&](int x, int y) { return frame[y * r->pitch / 4 + x]; };
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
                if (x >= c.columns || y >= c.rows)
                    EXPECT_EQ(at(x, y), at(std::min(x, c.columns - 1), std::min(y, c.rows - 1)))
                        << x << "," << y;
        EXPECT_NE(at(c.columns - 1, 0) & 0xFFFFFF, 0u);
        r->Stop();
        r->GetPin(0)->Disconnect();
        EXPECT_EQ(r->Release(), 0u);
    }
    // An 8-bit palette comes from the format's colour table.
    {
        VideoType v(MEDIASUBTYPE_RGB8, 4, 1, 8);
        D_CMovieRender* r = ConnectedRenderer(v.type, upstream);
        EXPECT_EQ(r->pitch, 4);
        EXPECT_EQ(r->palette[10][0], 10);
        EXPECT_EQ(r->palette[10][1], 245);
        EXPECT_EQ(r->palette[10][2], 7);
        r->Stop();
        r->GetPin(0)->Disconnect();
        EXPECT_EQ(r->Release(), 0u);
    }
    EXPECT_EQ(upstream->Release(), 0u);
}

TEST(MemSourceFuzzCorpusTest, SeedsAndPastFailuresReplay) {
    ReplayFuzzCorpus(VELK_MEMSOURCE_FUZZ_DIR, &RunMemSourceFuzzInput, 3);
}

}  // namespace
}  // namespace ZiDaz
