// Sound loading: a file image in memory or a path becomes a Sound handle, decoded whole into its
// buffers (shared with clones) or held as a stream sound; and the loop information that comes with
// a sound (the loop text file beside it, the loop area inside it, or the program's setters).
#include <cstring>
#include <limits>

#include "Main/DxASyncLoad.h"
#include "Main/DxChar.h"
#include "Main/DxFile.h"
#include "Main/DxLog.h"
#include "Main/DxMemory.h"
#include "Main/DxSound.h"
#include "Main/Windows/DxSoundWin.h"
#include "Main/Windows/DxSystemWin.h"

namespace ZiDaz {

namespace {

// A sound decoded at load longer than this is streamed instead.
constexpr std::int64_t kLongestWholeSoundSeconds = 180;

// Gate of the entry points that create, load or edit sounds: both the sound system and its output
// must be up, otherwise they return -1 before touching a handle.
bool ModuleUp() {
    return g_SoundSystem.initialised != 0 && IsSoundOutputUp() != 0;
}

// The sign is tested first because -1 stands for "no handle" throughout, and its set bits would
// otherwise go through the type mask like those of a real handle.
bool IsSoundHandleValue(HandleValue handle) {
    return handle >= 0 && ((handle & kHandleTypeMask) >> kHandleTypeShift) == DX_HANDLETYPE_SOUND;
}

// The record; a load thread does not wait for the load it is running itself.
SoundHandleData* Record(HandleValue handle, int onLoadThread) {
    if (!IsSoundHandleValue(handle)) return nullptr;
    if (onLoadThread) return reinterpret_cast<SoundHandleData*>(LookupHandleRecord(handle));
    return GetSoundHandleData(handle);
}

// Never returns 0, so a record whose format has not been filled in yet can still be divided by or
// multiplied with.
std::int32_t Align(const SoundHandleData* d) {
    return d->format.blockAlign ? d->format.blockAlign : 1;
}

// A stream keeps its length as a sample count, a whole sound only as bytes, which are divided by
// the frame size: 176400 bytes of 4-byte frames are 44100 samples. The loop setters check their
// range against this.
std::int64_t LengthInSamples(const SoundHandleData* d) {
    return d->isStream ? d->totalSamples : d->pcmSize / Align(d);
}

// Copies the PCM into every buffer the loader fills.
int CopyPcmIntoBuffers(SoundHandleData* d) {
    // A buffer flagged 1 is left as it is; CreateSoundBuffers sets the flag of every whole-sound
    // buffer it makes to 0, so those are filled here. Each one gets the complete PCM from offset
    // 0. The first failed lock or unlock ends the copy with -1 and leaves the remaining buffers
    // unfilled, so the caller has to give the handle up.
    for (int i = 0; i < d->bufferCount; ++i) {
        if (d->bufferFlags[i] == 1) continue;
        SoundBuffer* b = &d->buffers[i];
        void* first = nullptr;
        void* second = nullptr;
        std::int32_t firstLength = 0;
        std::int32_t secondLength = 0;
        if (LockSoundBuffer(b, 0, d->pcmSize, &first, &firstLength, &second, &secondLength) != 0) {
            WriteLogTextUtf16(u"サウンドデータの転送に失敗しました_1");
            return -1;
        }
        const auto* pcm = static_cast<const unsigned char*>(d->pcmData);
        if (first && firstLength > 0)
            std::memcpy(first, pcm, static_cast<std::size_t>(firstLength));
        // The lock may hand the range out in two pieces. The second one continues the PCM where
        // the first stopped, so its source starts at firstLength, not at 0.
        if (second && secondLength > 0) {
            std::memcpy(second, pcm + firstLength, static_cast<std::size_t>(secondLength));
        }
        if (UnlockSoundBuffer(b, first, firstLength, second, secondLength) != 0) {
            WriteLogTextUtf16(u"サウンドデータの転送に失敗しました_2");
            return -1;
        }
    }
    return 0;
}

// Queues a load job for the handle and marks the handle as loading, both under the type's lock so
// that the job cannot finish the load before it is counted.
int QueueSoundJob(HandleValue handle, ASyncLoadJob* job) {
    HandleTypeRecord& type = HandleTypeTable[DX_HANDLETYPE_SOUND];
    DX_LOCK(&type.lock);
    if (QueueASyncLoadJob(job) != 0) {
        DX_UNLOCK(&type.lock);
        return -1;
    }
    // The handle is tied to the job's slot while the lock is still held. EndSoundJob takes the
    // same lock before it writes its result, so a job that starts at once cannot get there before
    // this line has run.
    BeginHandleASyncLoad(handle, job->slotIndex);
    DX_UNLOCK(&type.lock);
    return 0;
}

// A load job's end: its result in the handle, the load finished, and a failed load's handle gone.
void EndSoundJob(HandleValue handle, int result, int created) {
    HandleTypeRecord& type = HandleTypeTable[DX_HANDLETYPE_SOUND];
    DX_LOCK(&type.lock);
    // The record may be gone by the time the job ends, so it is looked up and tested rather than
    // assumed. The result is stored before FinishHandleASyncLoad ends the loading state, so
    // whoever sees the load finished also finds its result. Deletion is requested only for a
    // handle the load created itself; a handle passed in by the caller stays the caller's.
    if (HandleHeader* record = LookupHandleRecord(handle)) {
        record->asyncResult = result;
        if (result < 0 && created) record->deleteRequested = 1;
    }
    DX_UNLOCK(&type.lock);
    FinishHandleASyncLoad(handle);
}

// Runs pack twice: first with a null block, only to add up the bytes needed, then again to write
// into the job allocated with that size. Both passes must therefore pack the same items in the
// same order, and the run function must unpack them in that order too. Returns null when the job
// cannot be allocated.
template <typename Pack>
ASyncLoadJob* MakeJob(ASyncLoadRunFunction run, Pack pack) {
    int bytes = 0;
    pack(nullptr, &bytes);
    ASyncLoadJob* job = AllocateASyncLoadJob(bytes);
    if (job == nullptr) return nullptr;
    job->run = run;
    int offset = 0;
    pack(job->parameters, &offset);
    return job;
}

// Compares the last three units with "wav", folding only the ASCII capitals, so "BGM.WAV" and
// "bgm.wav" both match. A path shorter than three units is answered before any index could fall in
// front of the string.
bool EndsWithWav(const char16_t* path) {
    std::size_t n = 0;
    while (path[n]) ++n;
    if (n < 3) return false;
    auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? c + (u'a' - u'A') : c; };
    return lower(path[n - 3]) == u'w' && lower(path[n - 2]) == u'a' && lower(path[n - 1]) == u'v';
}

}  // namespace

// ---- Settings --------------------------------------------------------------------------------

int SetSoundLoadMode(int mode) {
    // The cast folds both bounds into one test: -1 becomes a huge unsigned value and is refused
    // like 4. Mode 1 is stored as 0, so the loaders' test for 0, which means decode whole, covers
    // both, and GetSoundLoadMode gives 0 back after setting 1.
    if (static_cast<unsigned>(mode) > 3) return -1;
    g_SoundSystem.loadMode = mode == 1 ? 0 : mode;
    return 0;
}

int GetSoundLoadMode() {
    return g_SoundSystem.loadMode;
}

namespace {
std::int32_t g_IgnoreLoopInfo = 0;
}

int SetSoundLoadIgnoreLoopInfo(int flag) {
    g_IgnoreLoopInfo = flag;
    return 0;
}

// Takes a snapshot of the global load settings, so that a load, above all one run later by a job,
// works with the values in force when it was asked for. Loop point and loop start are left equal
// on purpose: equal values mean that no loop was given, and the loaders then look for one in the
// text file or in the sound itself.
void InitSoundLoadParams(SoundLoadParams* params) {
    const SoundSystemState& s = g_SoundSystem;
    *params = SoundLoadParams{};
    params->keepFlag = 0;
    params->loadMode = s.loadMode;
    params->pitchFlag = s.pitchFlag;
    params->pitchRate = s.pitchRate;
    params->timeStretchFlag = s.timeStretchFlag;
    params->timeStretchRate = s.timeStretchRate;
    params->loopPoint = 0;
    params->loopStart = 0;
    params->ignoreLoopInfo = g_IgnoreLoopInfo;
    params->skipMask = 0;
    params->vorbisSampleWidth = s.vorbisSampleWidth;
    params->movieFlag = 0;
}

// ---- Buffers, images and clones ----------------------------------------------------------------

int CreateSoundBuffers(const SoundFormat* format, int dataSize, int isStream, int count,
                       HandleValue handle, HandleValue source, int onLoadThread) {
    if (!ModuleUp()) return -1;
    SoundHandleData* d = Record(handle, onLoadThread);
    if (d == nullptr) return -1;
    // With a source handle, the format and dataSize arguments are ignored and taken from the
    // source, so a clone may pass null and 0. Without one, format has to be given, or the buffers
    // would be set up from a zeroed record. A stream cannot be a source, since it holds no whole
    // PCM to share.
    SoundHandleData* src = nullptr;
    SoundFormat fmt = format ? *format : SoundFormat{};
    if (source != -1) {
        src = Record(source, 0);
        if (src == nullptr || src->isStream) return -1;
        fmt = src->format;
        dataSize = src->pcmSize;
    }
    if (!isStream) {
        int made = 0;
        for (int i = 0; i < count && i < 10; ++i) {
            int result;
            // The first buffer of a new sound is a real one; the later ones share its data, and a
            // clone's buffers share those of the source's first buffer. If sharing fails for
            // buffer 0, a separate buffer is made instead. If it fails for a later one, the loop
            // stops: asked for 5 with the fourth refused, the sound ends up with bufferCount 3 and
            // still counts as created.
            if (i == 0 && src == nullptr) {
                result = SetUpSoundBuffer(&d->buffers[0], dataSize, &fmt, nullptr, 0);
            } else {
                const SoundBuffer* from = src ? &src->buffers[0] : &d->buffers[0];
                result = SetUpSharedSoundBuffer(&d->buffers[i], from, 0);
                if (result != 0) {
                    if (i == 0) {
                        result = SetUpSoundBuffer(&d->buffers[0], dataSize, &fmt, nullptr, 0);
                    } else {
                        break;  // the sound keeps the buffers made so far
                    }
                }
            }
            if (result != 0) {
                for (int j = 0; j < made; ++j) ReleaseSoundBuffer(&d->buffers[j]);
                WriteLogTextUtf16(u"DirectSoundBuffer の作成に失敗しました\n");
                return -1;
            }
            d->bufferFlags[i] = 0;
            ++made;
        }
        d->bufferCount = made;
    } else {
        // A stream gets a single buffer whatever count says, and dataSize is here the size of that
        // buffer, not of the sound.
        if (SetUpSoundBuffer(&d->buffers[0], dataSize, &fmt, nullptr, 0) != 0) {
            WriteLogTextUtf16(u"ストリーム風サウンドバッファの作成に失敗しました\n");
            return -1;
        }
        d->bufferCount = 1;
    }
    d->isStream = isStream;
    if (isStream) {
        SoundSystemState& s = g_SoundSystem;
        // The list of streams is shared by all sounds, so the node goes in under the list's own
        // lock. This comes last, after every step that can fail, so that a half-made stream never
        // stands in the list.
        DX_LOCK(&s.streamListLock);
        InsertHandleListNodeAfter(&s.streamListHead, &d->streamNode, handle, d);
        DX_UNLOCK(&s.streamListLock);
    }
    return 0;
}

// Builds a RIFF file in memory: 12 bytes of RIFF header, an 8-byte chunk header and the format,
// then an 8-byte chunk header and the PCM, which makes 28 + formatSize + pcmSize. With formatSize
// 18 and 1000 bytes of PCM the total is 1046, the RIFF size field holds 1038, the PCM size stands
// at offset 42 and the PCM starts at 46. On success the caller owns the image and releases it with
// DX_FREE.
int BuildWaveFileImage(void** image, std::uint32_t* imageSize, const SoundFormat* format,
                       int formatSize, const void* pcm, std::uint32_t pcmSize) {
    // Summed in 64 bits, because PCM near 4 GB plus the headers would wrap in 32 bits and yield a
    // buffer far too small. A total that does not fit the file's 32-bit size fields ends like a
    // failed allocation.
    const std::uint64_t total = 28ull + static_cast<std::uint64_t>(formatSize) + pcmSize;
    auto* out = total <= 0xFFFFFFFFull ? static_cast<unsigned char*>(DX_ALLOC(total)) : nullptr;
    if (out == nullptr) {
        WriteLogTextUtf16(u"仮WAVEファイルイメージ用のメモリ確保に失敗しました\n");
        return -1;
    }
    // Writes byte by byte, lowest first: the fields must be little-endian, and with a format size
    // such as 18 the PCM size field does not stand on a 4-byte boundary.
    auto put32 = [](unsigned char* at, std::uint32_t v) {
        at[0] = static_cast<unsigned char>(v);
        at[1] = static_cast<unsigned char>(v >> 8);
        at[2] = static_cast<unsigned char>(v >> 16);
        at[3] = static_cast<unsigned char>(v >> 24);
    };
    std::memcpy(out, "RIFF", 4);
    put32(out + 4, static_cast<std::uint32_t>(total - 8));
    std::memcpy(out + 8, "WAVEfmt ", 8);
    put32(out + 16, static_cast<std::uint32_t>(formatSize));
    std::memset(out + 20, 0, static_cast<std::size_t>(formatSize));
    // The format record has only 18 bytes, so no more are read from it. A larger formatSize leaves
    // the rest of the chunk at the zeros just written, a smaller one cuts the record.
    std::memcpy(out + 20, format, static_cast<std::size_t>(formatSize < 18 ? formatSize : 18));
    std::memcpy(out + 20 + formatSize, "data", 4);
    put32(out + 24 + formatSize, pcmSize);
    if (pcmSize) std::memcpy(out + 28 + formatSize, pcm, pcmSize);
    *image = out;
    *imageSize = static_cast<std::uint32_t>(total);
    return 0;
}

// Reads the whole file into a new block that the caller frees with DX_FREE; on failure there is no
// block and the outputs stay untouched. logOpenFailure is 0 for the loop text file, which most
// sounds do without, so that its absence does not fill the log.
int ReadFileIntoMemory(const char16_t* path, void** image, std::size_t* size, int logOpenFailure) {
    const StreamValue file = StreamOpen(path, 0, 1, 0);
    if (file == 0) {
        if (logOpenFailure) WriteLogFormatUtf16(u"File Open Error : %s", path);
        return -1;
    }
    StreamSeek(file, 0, 2);
    const std::int64_t length = static_cast<std::uint32_t>(StreamTell(file));
    StreamSeek(file, 0, 0);
    // One byte more than the length, so that an empty file still asks for a block of non-zero
    // size.
    void* memory = DX_ALLOC(static_cast<std::size_t>(length) + 1);
    if (memory == nullptr) {
        StreamClose(file);
        WriteLogFormatUtf16(u"File Load : Memory Alloc Error : %s", path);
        return -1;
    }
    // The size reported is what was really read, so a short read never makes the caller take
    // unread bytes of the block for file data.
    const std::size_t got = StreamRead(memory, 1, static_cast<std::size_t>(length), file);
    StreamClose(file);
    *image = memory;
    *size = got;
    return 0;
}

// Makes a second handle onto the same decoded PCM: the samples are not duplicated, only the
// buffers are new, and these share the source's where possible. Streams are refused. A failure
// after the handle was added deletes it again, so the caller gets either a complete clone or -1.
HandleValue CloneSoundHandle(HandleValue handle, int bufferCount) {
    if (!ModuleUp()) return -1;
    SoundHandleData* src = GetSoundHandleData(handle);
    if (src == nullptr || src->isStream) return -1;
    const HandleValue clone = AddSoundHandle(0, src->keep, 0);
    if (clone < 0) return -1;
    src = GetSoundHandleData(handle);
    SoundHandleData* d = GetSoundHandleData(clone);
    d->format = src->format;
    d->pcmData = src->pcmData;
    d->pcmSize = src->pcmSize;
    d->pcmReferenceCount = src->pcmReferenceCount;
    // The clone is counted as a user of the PCM before the steps that can fail. The shared pointer
    // and the count have to be set together, because the PCM may only be freed once its last user
    // is gone.
    if (d->pcmReferenceCount) ++*d->pcmReferenceCount;
    if (CreateSoundBuffers(nullptr, 0, 0, bufferCount < 10 ? bufferCount : 10, clone, handle, 0) !=
        0) {
        WriteLogTextUtf16(u"複製サウンドの DirectSoundBuffer の作成に失敗しました\n");
        DeleteHandle(clone);
        return -1;
    }
    d->baseFrequency = static_cast<std::int32_t>(d->format.samplesPerSec);
    // Needed even for shared buffers, because CreateSoundBuffers may have fallen back to a
    // separate and still empty one.
    if (CopyPcmIntoBuffers(d) != 0) {
        DeleteHandle(clone);
        return -1;
    }
    return clone;
}

// ---- Memory-image loads ------------------------------------------------------------------------

HandleValue LoadSoundFromMemoryImage(const void* image, std::size_t size, int bufferCount,
                                     HandleValue joinHandle) {
    SoundLoadParams params;
    InitSoundLoadParams(&params);
    return LoadSoundFromMemoryImageWithParams(&params, 1, -1, image, size, bufferCount, joinHandle,
                                              IsASyncLoadEnabled(), 0);
}

// With create set, a new handle is made and returned, and it is deleted again on failure. Without
// it, the given handle is filled, 0 means success, and a failure leaves the handle to the caller.
// An asynchronous call returns as soon as the job is queued, so its value says nothing yet about
// the load; that result reaches the handle through EndSoundJob.
int LoadSoundFromMemoryImageWithParams(const SoundLoadParams* params, int create,
                                       HandleValue handle, const void* image, std::size_t size,
                                       int bufferCount, HandleValue joinHandle, int async,
                                       int onLoadThread) {
    if (!ModuleUp() || params == nullptr) return -1;
    if (create) {
        handle = AddSoundHandle(0, params->keepFlag, 0);
        if (handle < 0) return -1;
    }
    // On a load thread the work is done in place even if async is set, so a job does not queue
    // another job for the same handle.
    if (async && !onLoadThread) {
        auto pack = [&](std::uint8_t* block, int* offset) {
            PackJobBlock(block, offset, params, sizeof *params);
            PackJobInt(block, offset, create);
            PackJobInt(block, offset, handle);
            // Only the address of the image goes into the job, not its bytes. The caller has to
            // keep the image alive and unchanged until the load has finished.
            PackJobInt64(block, offset, reinterpret_cast<std::intptr_t>(image));
            PackJobInt64(block, offset, static_cast<std::int64_t>(size));
            PackJobInt(block, offset, bufferCount);
            PackJobInt(block, offset, joinHandle);
        };
        ASyncLoadJob* job = MakeJob(RunSoundMemoryImageLoadJob, pack);
        // A job the queue refuses is freed by the queue.
        if (job == nullptr || QueueSoundJob(handle, job) != 0) {
            if (create) DeleteHandle(handle);
            return -1;
        }
        return create ? handle : 0;
    }
    // The loader writes the loop it found and a changed load mode back into the parameters, so it
    // works on a copy and the caller's const record stays as it was.
    SoundLoadParams copy = *params;
    if (LoadSoundMemByMemImageBase(&copy, handle, image, size, bufferCount, joinHandle,
                                   onLoadThread) != 0) {
        if (create) DeleteHandle(handle);
        return -1;
    }
    return create ? handle : 0;
}

// The job's side of LoadSoundFromMemoryImageWithParams: the values must be unpacked in exactly the
// order the pack function there wrote them. The final 1 tells the loader that it runs on a load
// thread, so it does not wait for the very load it is carrying out.
void RunSoundMemoryImageLoadJob(ASyncLoadJob* job) {
    int offset = 0;
    const std::uint8_t* p = job->parameters;
    SoundLoadParams params;
    std::memcpy(&params, UnpackJobBlock(p, &offset), sizeof params);
    const int create = UnpackJobInt(p, &offset);
    const HandleValue handle = UnpackJobInt(p, &offset);
    const void* image =
        reinterpret_cast<const void*>(static_cast<std::intptr_t>(UnpackJobInt64(p, &offset)));
    const std::size_t size = static_cast<std::size_t>(UnpackJobInt64(p, &offset));
    const int bufferCount = UnpackJobInt(p, &offset);
    const HandleValue joinHandle = UnpackJobInt(p, &offset);
    const int result =
        LoadSoundMemByMemImageBase(&params, handle, image, size, bufferCount, joinHandle, 1);
    EndSoundJob(handle, result, create);
}

// The core of all whole-sound loads. With pitch or time stretch set, the sound is processed first
// and comes back here as a plain image. In mode 0 it is decoded whole, but becomes a stream if it
// is too long, carries a loop area, or cannot get its buffers. Any other mode streams at once. On
// failure the handle may be partly filled, so whoever made it deletes it.
int LoadSoundMemByMemImageBase(SoundLoadParams* params, HandleValue handle, const void* image,
                               std::size_t size, int bufferCount, HandleValue joinHandle,
                               int onLoadThread) {
    // More than 10 buffers are refused here, whereas LoadSoundFileIntoHandle cuts the number to 10
    // before it calls; anything below 1 is raised to 1.
    if (!ModuleUp() || bufferCount > 10 || image == nullptr) return -1;
    if (bufferCount < 1) bufferCount = 1;
    if (params->pitchFlag || params->timeStretchFlag) {
        const HandleValue soft = LoadSoftSoundWithParams(params, nullptr, image, size, 0);
        if (soft < 0) {
            WriteLogTextUtf16(u"LoadSoundMemByMemImageBase Error 1");
            return -1;
        }
        // ApplyLoadPitchAndTimeStretch finishes the load, including the loop, through a nested
        // call of this function, so this branch returns without passing the steps below. Its
        // negative code goes to the log as a positive number that tells the failed step.
        const int code =
            ApplyLoadPitchAndTimeStretch(handle, params, soft, bufferCount, onLoadThread);
        DeleteHandle(soft);
        if (code < 0) {
            WriteLogFormatUtf16(u"LoadSoundMemByMemImageBase Error %d", -code);
            return -1;
        }
        return 0;
    }
    if (params->loadMode == 0) {
        MemoryStream* memory = CreateMemoryStream(image, size);
        StreamReaderBinding binding{*GetMemoryStreamAccess(), memory};
        auto* convert = static_cast<SoundConvertState*>(DX_ALLOC_ZEROED(sizeof(SoundConvertState)));
        if (memory == nullptr || convert == nullptr ||
            BeginSoundConversion(convert, &binding, params->skipMask, params->vorbisSampleWidth,
                                 params->movieFlag) != 0) {
            if (memory) FreeMemoryStream(memory);
            DX_FREE(convert);
            WriteLogTextUtf16(u"音声ファイルのＰＣＭへの変換に失敗しました");
            return -1;
        }
        SoundFormat format{};
        void* pcm = nullptr;
        std::uint32_t pcmSize = 0;
        // A sound that would be streamed for its length once decoded is streamed without the whole
        // decode: an hour of sound would otherwise take its full size in memory and seconds of the
        // caller's time, only to be thrown away.
        GetSoundConversionFormat(convert, &format);
        // Whole seconds are compared, so the limit works as "181 seconds or more". At 44100 Hz,
        // stereo, 16 bit, a second has 176400 bytes: 31,752,000 bytes give 180 and stay whole,
        // 31,928,400 give 181 and are streamed. A format without a byte rate is passed over here,
        // as it would divide by zero, and turns into a stream further down.
        const std::int64_t decodedBytes = GetConvertedSoundSize(convert);
        if (format.avgBytesPerSec != 0 &&
            decodedBytes / format.avgBytesPerSec > kLongestWholeSoundSeconds) {
            EndSoundConversion(convert);
            DX_FREE(convert);
            FreeMemoryStream(memory);
            WriteLogFormatUtf16(u"サウンドが長いため(%d秒)全体を展開せずストリーム再生します",
                                static_cast<int>(decodedBytes / format.avgBytesPerSec));
            // The nested call goes straight to the streaming part because the mode is no longer 0,
            // so it cannot come back to this point. The converter and its memory stream have been
            // released by now.
            params->loadMode = 2;
            return LoadSoundMemByMemImageBase(params, handle, image, size, bufferCount, joinHandle,
                                              onLoadThread);
        }
        if (ConvertWholeSound(convert, &format, &pcm, &pcmSize) != 0) {
            EndSoundConversion(convert);
            DX_FREE(convert);
            FreeMemoryStream(memory);
            WriteLogTextUtf16(u"音声ファイルを格納するメモリ領域の確保に失敗しました");
            return -1;
        }
        // The loop area inside the sound is asked for only if neither the program nor a loop text
        // file gave one, and it must be read before the conversion is ended. Both values stay -1
        // when there is none.
        std::int64_t loopStart = -1;
        std::int64_t loopEnd = -1;
        if (params->loopPoint == params->loopStart && !params->ignoreLoopInfo) {
            GetSoundConversionLoopArea(convert, &loopStart, &loopEnd);
        }
        EndSoundConversion(convert);
        DX_FREE(convert);
        FreeMemoryStream(memory);
        bool stream = false;
        // In the parameters, loopPoint is where playback resumes and loopStart is where it jumps
        // back, so the area's start goes into the first and its end into the second. Such a sound
        // becomes a stream, since the loop values live in the stream's entry.
        if (loopStart >= 0 && loopEnd >= 0) {
            params->loopPoint = loopStart;
            params->loopStart = loopEnd;
            // The order of the conditions matters: the byte rate is tested before it is divided
            // by, and the buffers are only created once the length is known to fit. If they cannot
            // be created, the sound falls back to a stream instead of failing.
            stream = true;
        } else if (format.avgBytesPerSec == 0 ||
                   pcmSize / format.avgBytesPerSec > kLongestWholeSoundSeconds ||
                   CreateSoundBuffers(&format, static_cast<int>(pcmSize), 0, bufferCount, handle,
                                      -1, onLoadThread) != 0) {
            stream = true;
        }
        if (stream) {
            DX_FREE(pcm);
            params->loadMode = 2;
        } else {
            SoundHandleData* d = Record(handle, onLoadThread);
            d->baseFrequency = static_cast<std::int32_t>(format.samplesPerSec);
            // The count is allocated before the handle takes the PCM. If that fails, the PCM is
            // freed here and the record does not point to it; once pcmData is set, the handle owns
            // it, which is why the failed copy below frees nothing.
            d->pcmReferenceCount = static_cast<std::int32_t*>(DX_ALLOC(sizeof(std::int32_t)));
            if (d->pcmReferenceCount == nullptr) {
                DX_FREE(pcm);
                WriteLogTextUtf16(
                    u"サウンドデータの参照数を保存するメモリ領域の確保に失敗しました");
                return -1;
            }
            d->format = format;
            d->pcmData = pcm;
            d->pcmSize = static_cast<std::int32_t>(pcmSize);
            *d->pcmReferenceCount = 1;
            if (CopyPcmIntoBuffers(d) != 0) return -1;
        }
    }
    // Not an else of the block above: a sound that started in mode 0 may have been switched to 2
    // in there, and is then made into a stream from the same image.
    if (params->loadMode != 0) {
        if (AddStreamSoundFromMemoryImage(params, image, size, 0, handle, params->loadMode,
                                          joinHandle, onLoadThread) != 0) {
            return -1;
        }
        PrefillStreamSound(handle, onLoadThread);
    }
    if (params->loopPoint != params->loopStart && !params->ignoreLoopInfo) {
        ApplySoundLoopSamples(params->loopPoint, params->loopStart, handle, onLoadThread);
    }
    return 0;
}

// ---- File loads --------------------------------------------------------------------------------

HandleValue LoadBackgroundMusicFile(const char* path) {
    if (path == nullptr) return -1;
    const int units = CountNarrowStringUnits(path);
    char16_t stack[512];
    char16_t* wide = stack;
    int bytes = static_cast<int>(sizeof stack);
    void* heap = nullptr;
    if (units + 16 > 512) {
        // Four bytes for each counted unit, enough for two UTF-16 units, plus room for the
        // terminator. Up to 496 units use the stack array; 497 take 2 * 513 * 2 = 2052 bytes from
        // the heap.
        bytes = 2 * (units + 16) * 2;
        heap = DX_ALLOC(static_cast<std::size_t>(bytes));
        if (heap == nullptr) return -1;
        wide = static_cast<char16_t*>(heap);
    }
    const std::int32_t narrow = NarrowEncoding ? NarrowEncoding : CharEncoding::Utf8;
    TranscodePathString(path, narrow, wide, bytes, CharEncoding::Utf16Le);
    const HandleValue handle = LoadBackgroundMusicFileWide(wide);
    if (heap) DX_FREE(heap);
    return handle;
}

// Sets the load mode just long enough for InitSoundLoadParams to pick it up: 3 for a name ending
// in "wav", 2 for the others. The previous mode is put back on success and failure alike. A queued
// load is not affected by that, because its job carries its own copy of the parameters.
HandleValue LoadBackgroundMusicFileWide(const char16_t* path) {
    if (path == nullptr) return -1;
    const int previous = g_SoundSystem.loadMode;
    g_SoundSystem.loadMode = EndsWithWav(path) ? 3 : 2;
    SoundLoadParams params;
    InitSoundLoadParams(&params);
    const HandleValue handle =
        LoadSoundFromFileWithParams(&params, path, 1, -1, IsASyncLoadEnabled(), 0);
    SetSoundLoadMode(previous);
    return handle;
}

HandleValue LoadSoundFromFileWithParams(const SoundLoadParams* params, const char16_t* path,
                                        int bufferCount, HandleValue joinHandle, int async,
                                        int onLoadThread) {
    if (!ModuleUp() || params == nullptr || path == nullptr) return -1;
    const HandleValue handle = AddSoundHandle(0, params->keepFlag, 0);
    if (handle < 0) return -1;
    // The full path is made before the job is queued and packed into it as text, so the job
    // neither needs the caller's string to live on nor resolves a relative path at some later
    // moment.
    char16_t full[1024] = {};
    MakeFullPath(path, full, sizeof full, nullptr);
    if (async && !onLoadThread) {
        auto pack = [&](std::uint8_t* block, int* offset) {
            PackJobBlock(block, offset, params, sizeof *params);
            PackJobInt(block, offset, handle);
            PackJobString(block, offset, full);
            PackJobInt(block, offset, bufferCount);
            PackJobInt(block, offset, joinHandle);
        };
        ASyncLoadJob* job = MakeJob(RunSoundFileLoadJob, pack);
        // A job the queue refuses is freed by the queue.
        if (job == nullptr || QueueSoundJob(handle, job) != 0) {
            DeleteHandle(handle);
            return -1;
        }
        return handle;
    }
    SoundLoadParams copy = *params;
    if (LoadSoundFileIntoHandle(&copy, handle, full, bufferCount, joinHandle, onLoadThread) != 0) {
        DeleteHandle(handle);
        return -1;
    }
    return handle;
}

void RunSoundFileLoadJob(ASyncLoadJob* job) {
    int offset = 0;
    const std::uint8_t* p = job->parameters;
    SoundLoadParams params;
    std::memcpy(&params, UnpackJobBlock(p, &offset), sizeof params);
    const HandleValue handle = UnpackJobInt(p, &offset);
    const char16_t* packed = UnpackJobString(p, &offset);
    const int bufferCount = UnpackJobInt(p, &offset);
    const HandleValue joinHandle = UnpackJobInt(p, &offset);
    // The packed path may stand unaligned: copy it unit by unit.
    char16_t path[1024] = {};
    for (std::size_t i = 0; packed && i + 1 < 1024; ++i) {
        std::memcpy(&path[i], reinterpret_cast<const unsigned char*>(packed) + 2 * i, 2);
        if (!path[i]) break;
    }
    const int result = LoadSoundFileIntoHandle(&params, handle, path, bufferCount, joinHandle, 1);
    // The last argument is always 1: this job is queued only by LoadSoundFromFileWithParams, which
    // makes the handle itself, so a failed load must request its deletion.
    EndSoundJob(handle, result, 1);
}

int LoadSoundFileIntoHandle(SoundLoadParams* params, HandleValue handle, const char16_t* path,
                            int bufferCount, HandleValue joinHandle, int onLoadThread) {
    if (!ModuleUp()) return -1;
    if (bufferCount > 10) bufferCount = 10;
    if (bufferCount < 1) bufferCount = 1;
    // Equal values mean the program set no loop. A loop text file beside the sound then takes
    // precedence over a loop area inside it, since the later search for that area runs only while
    // the two are still equal.
    if (params->loopPoint == params->loopStart && !params->ignoreLoopInfo) {
        char16_t loopName[1536];
        MakeLoopTextFileName(path, loopName, sizeof loopName);
        std::int32_t point = 0;
        std::int32_t start = 0;
        if (ReadLoopTextFile(loopName, &point, &start) == 0) {
            params->loopPoint = point;
            params->loopStart = start;
            // A loop needs a stream. On a load thread LoopTarget does not turn a whole sound into
            // one, so the mode has to be right before the load begins.
            if (params->loadMode == 0) params->loadMode = 2;
        }
    }
    if (params->pitchFlag || params->timeStretchFlag) {
        // The decode runs with fresh default parameters; the caller's pitch, stretch and loop
        // values are used only in the call that follows.
        SoundLoadParams fresh;
        InitSoundLoadParams(&fresh);
        const HandleValue soft = LoadSoftSoundWithParams(&fresh, path, nullptr, 0, 0);
        if (soft < 0) {
            WriteLogFormatUtf16(u"Sound File Load Error 2 : %s", path);
            return -1;
        }
        const int code =
            ApplyLoadPitchAndTimeStretch(handle, params, soft, bufferCount, onLoadThread);
        DeleteHandle(soft);
        if (code < 0) {
            WriteLogFormatUtf16(u"Sound File Setup Error %d : %s", -code, path);
            return -1;
        }
    } else if (params->loadMode == 0) {
        void* image = nullptr;
        std::size_t size = 0;
        if (ReadFileIntoMemory(path, &image, &size, 1) != 0) {
            WriteLogFormatUtf16(u"Sound File Load Error : %s", path);
            return -1;
        }
        int result = -1;
        if (ModuleUp()) {
            result = LoadSoundMemByMemImageBase(params, handle, image, size, bufferCount, -1,
                                                onLoadThread);
            if (result != 0) WriteLogFormatUtf16(u"Sound File Setup Error : %s", path);
        }
        DX_FREE(image);
        // Returns at once because the memory loader has already applied any loop; the code below
        // the branches would set it a second time.
        return result;
    } else {
        if (AddStreamSoundFromFile(params, path, 0, handle, params->loadMode, joinHandle,
                                   onLoadThread) != 0) {
            return -1;
        }
        PrefillStreamSound(handle, onLoadThread);
    }
    if (params->loopPoint != params->loopStart && !params->ignoreLoopInfo) {
        ApplySoundLoopSamples(params->loopPoint, params->loopStart, handle, onLoadThread);
    }
    return 0;
}

// ---- Pitch and time stretch at load ------------------------------------------------------------

int ApplyLoadPitchAndTimeStretch(HandleValue handle, const SoundLoadParams* params,
                                 HandleValue source, int bufferCount, int onLoadThread) {
    int channels = 0;
    int bits = 0;
    int rate = 0;
    int isFloat = 0;
    if (GetSoftSoundFormat(source, &channels, &bits, &rate, &isFloat) != 0) return -1;
    const std::int64_t count = GetSoftSoundSampleCount(source);
    HandleValue f = CreateSoftSound(0, channels, 32, rate, count, 1, -1, 0);
    if (f < 0) return -1;
    // Every work sound gets a slot here as soon as it exists, so one call of cleanUp deletes
    // whatever has been made so far. The slots go back to -1, so a repeated call deletes nothing
    // twice.
    HandleValue work[4] = {f, -1, -1, -1};
    auto cleanUp = [&work]() {
        for (HandleValue& h : work) {
            if (h >= 0) DeleteHandle(h);
            h = -1;
        }
    };
    if (isFloat ? CopySoftSoundSamples(source, f) != 0 : ConvertSoftSoundToFloat(source, f) != 0) {
        cleanUp();
        return -1;
    }
    HandleValue result = f;
    if (params->pitchFlag) {
        float r = params->pitchRate;
        // Rates above 2 are taken in steps. The helper has twice the samples, and each pass goes
        // from f to the helper and back into f, halving what is left: 5.0 becomes 2.5, then 1.25.
        // The remaining 1.25 is handled below like any rate that was 2 or less from the start.
        if (r > 2.0f) {
            const HandleValue t =
                CreateSoftSound(0, channels, 32, rate, GetSoftSoundSampleCount(f) * 2, 1, -1, 0);
            if (t < 0) {
                cleanUp();
                return -2;
            }
            work[1] = t;
            while (r > 2.0f) {
                TimeStretchSoftSound(f, t);
                ResampleSoftSound(t, f);
                r *= 0.5f;
            }
            DeleteHandle(t);
            // The helper is deleted early to free its memory before the next sound is made. Its
            // slot must be emptied with it, or cleanUp would delete the same handle again.
            work[1] = -1;
        }
        const std::int64_t stretched =
            static_cast<std::int64_t>(static_cast<float>(GetSoftSoundSampleCount(f)) * r);
        const HandleValue t2 = CreateSoftSound(0, channels, 32, rate, stretched, 1, -1, 0);
        if (t2 < 0) {
            cleanUp();
            return -3;
        }
        work[2] = t2;
        TimeStretchSoftSound(f, t2);
        // The pitch result ends up in f, so the time stretch below has the same input whether or
        // not a pitch was asked for.
        ResampleSoftSound(t2, f);
    }
    if (params->timeStretchFlag) {
        // The stretch is expressed only through the size of the target: 44100 samples at a rate of
        // 1.5 give a target of 66150. Here the new length is wanted, so the target itself becomes
        // the result instead of being resampled back into f.
        const std::int64_t stretched = static_cast<std::int64_t>(
            static_cast<float>(GetSoftSoundSampleCount(f)) * params->timeStretchRate);
        const HandleValue t3 = CreateSoftSound(0, channels, 32, rate, stretched, 1, -1, 0);
        if (t3 < 0) {
            cleanUp();
            return -4;
        }
        work[3] = t3;
        TimeStretchSoftSound(f, t3);
        result = t3;
    }
    auto* sound = reinterpret_cast<SoftSoundHandleData*>(LookupHandleRecord(result));
    if (sound == nullptr || sound->isPlayer) {
        cleanUp();
        return -5;
    }
    void* image = nullptr;
    std::uint32_t imageSize = 0;
    const std::uint64_t bytes =
        static_cast<std::uint64_t>(sound->wave.sampleCount) * sound->format.blockAlign;
    SoundFormat format = sound->format;
    format.extraSize = 0;
    // The product is formed in 64 bits and checked before it is narrowed to 32. BuildWaveFileImage
    // makes its own check with the headers added.
    if (bytes > 0xFFFFFFF0ull ||
        BuildWaveFileImage(&image, &imageSize, &format, 18, sound->wave.samples,
                           static_cast<std::uint32_t>(bytes)) != 0) {
        cleanUp();
        return -6;
    }
    // Both flags must be cleared, or the nested load would come back here without end. The loop
    // values of the original parameters are kept, so that load also applies the loop. It runs in
    // place with create 0, so it returns 0 on success and leaves the handle alone on failure.
    SoundLoadParams plain = *params;
    plain.loadMode = 0;
    plain.pitchFlag = 0;
    plain.timeStretchFlag = 0;
    plain.pitchRate = 1.0f;
    plain.timeStretchRate = 1.0f;
    const int loaded = LoadSoundFromMemoryImageWithParams(&plain, 0, handle, image, imageSize,
                                                          bufferCount, -1, 0, onLoadThread);
    DX_FREE(image);
    cleanUp();
    return loaded != 0 ? -7 : 0;
}

// ---- Loop information --------------------------------------------------------------------------

int MakeLoopTextFileName(const char16_t* soundPath, char16_t* out, std::size_t outBytes) {
    if (outBytes < 2) return 0;
    const std::size_t capacity = outBytes / 2 - 1;
    std::size_t length = 0;
    std::size_t dot = static_cast<std::size_t>(-1);
    // Only a "." of the file name counts: one in a folder name would put the loop text beside
    // the folder instead of the sound.
    for (; soundPath[length]; ++length) {
        if (soundPath[length] == u'.') dot = length;
        if (soundPath[length] == u'/' || soundPath[length] == u'\\') {
            dot = static_cast<std::size_t>(-1);
        }
    }
    const std::size_t keep = dot == static_cast<std::size_t>(-1) ? length : dot;
    std::size_t n = 0;
    for (std::size_t i = 0; i < keep && n < capacity; ++i) out[n++] = soundPath[i];
    for (const char16_t* t = u"_loop.txt"; *t && n < capacity; ++t) out[n++] = *t;
    out[n] = 0;
    return 0;
}

// Finds LOOPSTART with a number, then LOOPEND or LOOPLENGTH with another, in that order.
// LOOPSTART=1000 with LOOPLENGTH=500 gives loopPoint 1000 and loopStart 1500, the same as
// LOOPEND=1500. The first "L" of the text, and the first one after the first number, must begin a
// key, otherwise the result is -1. The outputs are written only on success.
int ParseLoopText(const void* bytes, std::size_t size, std::int32_t* loopPoint,
                  std::int32_t* loopStart) {
    if (bytes == nullptr || size < 3) return -1;
    const auto* b = static_cast<const unsigned char*>(bytes);
    // Without a byte order mark the text is read as Shift_JIS, so plain ASCII works as well. The
    // mark itself is skipped and does not reach the search for the keys. The size check above
    // guarantees the three bytes looked at here.
    std::int32_t encoding = CharEncoding::ShiftJis;
    std::size_t skip = 0;
    if (b[0] == 0xFF && b[1] == 0xFE) {
        encoding = CharEncoding::Utf16Le;
        skip = 2;
    } else if (b[0] == 0xFE && b[1] == 0xFF) {
        encoding = CharEncoding::Utf16Be;
        skip = 2;
    } else if (b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
        encoding = CharEncoding::Utf8;
        skip = 3;
    }
    // The text with terminating zeros of its own: the file carries none. Only what fits the
    // 240-unit area can matter, so a longer file is cut first.
    std::size_t take = size - skip;
    if (take > 4096) take = 4096;
    unsigned char source[4096 + 4];
    std::memcpy(source, b + skip, take);
    std::memset(source + take, 0, 4);
    char16_t text[240] = {};
    if (TranscodeString(source, -1, encoding, text, static_cast<int>(sizeof text),
                        CharEncoding::Utf16Le) <= 0) {
        return -1;
    }
    // Ends the text whatever the conversion wrote, because all the scans below run until they meet
    // a zero.
    text[239] = 0;
    const char16_t* p = text;
    auto startsWith = [](const char16_t* at, const char* word) {
        for (; *word; ++at, ++word) {
            if (*at != static_cast<char16_t>(*word)) return false;
        }
        return true;
    };
    auto wordLength = [](const char* word) { return std::strlen(word); };
    auto isDigit = [](char16_t c) { return c >= u'0' && c <= u'9'; };
    // From a key: up to "=", up to the first digit, then the digits.
    auto readNumber = [&](const char16_t*& at, std::int64_t* value) -> bool {
        while (*at && *at != u'=') ++at;
        if (!*at) return false;
        while (*at && !isDigit(*at)) ++at;
        if (!*at) return false;
        std::int64_t v = 0;
        while (isDigit(*at)) {
            // Clamped after every digit, so v is at most 2147483647 before the next step and the
            // product by ten stays far inside 64 bits, however many digits the file has.
            v = v * 10 + (*at - u'0');
            if (v > std::numeric_limits<std::int32_t>::max()) {
                v = std::numeric_limits<std::int32_t>::max();
            }
            ++at;
        }
        *value = v;
        return true;
    };
    while (*p && *p != u'L') ++p;
    if (!*p || !startsWith(p, "LOOPSTART")) return -1;
    p += wordLength("LOOPSTART");
    std::int64_t first = 0;
    if (!readNumber(p, &first)) return -1;
    if (!*p) return -1;
    ++p;  // the character after the first number is taken with it
    while (*p && *p != u'L') ++p;
    bool isLength;
    if (startsWith(p, "LOOPEND")) {
        isLength = false;
        p += wordLength("LOOPEND");
    } else if (startsWith(p, "LOOPLENGTH")) {
        isLength = true;
        p += wordLength("LOOPLENGTH");
    } else {
        return -1;
    }
    std::int64_t second = 0;
    if (!readNumber(p, &second)) return -1;
    // Both numbers are at most 2147483647, so their sum cannot overflow 64 bits; it is clamped
    // before it is narrowed to the 32-bit output.
    std::int64_t start = isLength ? first + second : second;
    if (start > std::numeric_limits<std::int32_t>::max()) {
        start = std::numeric_limits<std::int32_t>::max();
    }
    // Refuses an empty or reversed loop, such as LOOPLENGTH=0 or an end at or before the start. It
    // also catches a first number that was clamped to the maximum, since the second value cannot
    // exceed that.
    if (first >= start) return -1;
    *loopPoint = static_cast<std::int32_t>(first);
    *loopStart = static_cast<std::int32_t>(start);
    return 0;
}

int ReadLoopTextFile(const char16_t* path, std::int32_t* loopPoint, std::int32_t* loopStart) {
    void* image = nullptr;
    std::size_t size = 0;
    if (ReadFileIntoMemory(path, &image, &size, 0) != 0) return -1;
    const int result = ParseLoopText(image, size, loopPoint, loopStart);
    DX_FREE(image);
    return result;
}

int ApplySoundLoopSamples(std::int64_t loopPoint, std::int64_t loopStart, HandleValue handle,
                          int onLoadThread) {
    // The point to resume from must lie before the place of the jump. Outside a load thread,
    // setting the loop point turns a whole sound into a stream, so the second call already finds
    // one.
    if (loopPoint >= loopStart) return -1;
    if (SetStreamLoopPoint(loopPoint, handle, onLoadThread) != 0) return -1;
    return SetStreamLoopStart(loopStart, handle, onLoadThread);
}

int SetSoundLoopPoint(std::int64_t sample, HandleValue handle) {
    return SetStreamLoopPoint(sample, handle, 0);
}

int SetSoundLoopPositionMs(std::int64_t ms, HandleValue handle) {
    // -1 means "clear the loop" and must not go through the conversion to samples. Other values
    // need the sound's sample rate, so the record has to exist first.
    if (ms == -1) return SetSoundLoopPoint(-1, handle);
    SoundHandleData* d = GetSoundHandleData(handle);
    if (d == nullptr) return -1;
    return SetSoundLoopPoint(
        ConvertMsToSamples(static_cast<std::int32_t>(d->format.samplesPerSec), ms), handle);
}

int SetSoundLoopStart(std::int64_t sample, HandleValue handle) {
    return SetStreamLoopStart(sample, handle, 0);
}

namespace {

// The common front of both loop setters: the lock is held by the caller. The record of a stream
// sound of one file that takes the value, or null.
SoundHandleData* LoopTarget(std::int64_t value, HandleValue handle, int onLoadThread,
                            const char16_t* manyFilesMessage, bool* cleared) {
    *cleared = false;
    SoundHandleData* d = Record(handle, onLoadThread);
    if (d == nullptr) return nullptr;
    // Valid samples run from 0 to length - 1: in a sound of 44100 samples 44099 is accepted and
    // 44100 is not. -1 is let through as the order to clear the value.
    if (value != -1 && (value < 0 || value >= LengthInSamples(d))) return nullptr;
    // Clearing is answered before the stream and file-count tests, so it does not turn a whole
    // sound into a stream just to remove a loop.
    if (value == -1) {
        *cleared = true;
        return d;
    }
    if (!d->isStream) {
        if (onLoadThread || ConvertSoundToStreamSound(handle) != 0) return nullptr;
        // The conversion swaps the records behind the two handles and deletes the old one, so the
        // pointer taken above is no longer valid and must be fetched again.
        d = Record(handle, onLoadThread);
        if (d == nullptr) return nullptr;
    }
    // The loop values are kept per entry and the setters edit only entry 0, so a stream joined
    // from several files has no single place for them.
    if (d->entryCount >= 2) {
        WriteLogTextUtf16(manyFilesMessage);
        return nullptr;
    }
    return d;
}

}  // namespace

namespace {

// Sets a loop value of a one-file stream under the Sound type's lock: set(sound, its entry,
// whether the value was cleared). message is the refusal for a stream of several files.
template <class Set>
int EditStreamLoop(std::int64_t sample, HandleValue handle, int onLoadThread,
                   const char16_t* message, Set set) {
    if (!ModuleUp()) return -1;
    // A pending load is finished before the lock is taken: the load itself needs the lock.
    if (!onLoadThread && GetSoundHandleData(handle) == nullptr) return -1;
    LockSoundType();
    bool cleared = false;
    SoundHandleData* d = LoopTarget(sample, handle, onLoadThread, message, &cleared);
    // The setter runs while the lock is still held, so the entry cannot change between the checks
    // in LoopTarget and the edit.
    if (d != nullptr) set(d, d->entries[0], cleared);
    UnlockSoundType();
    return d != nullptr ? 0 : -1;
}

}  // namespace

namespace {

// Whether the decode has already passed the place where the loop is taken: the jump back, or the
// end of the data, is written into the ring.
bool WrittenPastTheLoop(const SoundHandleData* d) {
    return d->streamActive && (d->endReached || d->loopPending);
}

// Decodes the stream again from where its play stands, so that a changed loop takes effect on
// data already decoded. The caller holds the Sound type's lock.
void DecodeAgainFromPlayPosition(SoundHandleData* d, HandleValue handle, int onLoadThread) {
    // The order matters: playBytes is brought up to date first, because the move takes it as its
    // target. With an old value the sound would jump back to a place already heard.
    UpdateStreamPlayPosition(handle, -1, onLoadThread);
    MoveStreamPosition(d->playBytes, handle, onLoadThread);
}

}  // namespace

int SetStreamLoopPoint(std::int64_t sample, HandleValue handle, int onLoadThread) {
    return EditStreamLoop(sample, handle, onLoadThread,
                          u"二つ以上の音声ファイルから作成されたサウンドハンドルにループ"
                          u"ポイントを指定する事は出来ません\n",
                          [&](SoundHandleData* d, StreamSoundEntry& e, bool cleared) {
                              if (cleared) {
                                  e.loopPoint = 0;
                                  e.loopCount = 0;
                              } else {
                                  e.loopPoint = sample;
                                  // The converter keeps a loop point of its own, besides the one
                                  // in the entry, so both are set together.
                                  SetSoundConversionLoopPoint(&e.conversion, sample);
                                  e.loopCount = 255;
                              }
                              // Without a new decode the jump or the end already written
                              // (a sound shorter than the first fill ends there) would play.
                              if (WrittenPastTheLoop(d)) {
                                  DecodeAgainFromPlayPosition(d, handle, onLoadThread);
                              }
                          });
}

int SetStreamLoopStart(std::int64_t sample, HandleValue handle, int onLoadThread) {
    return EditStreamLoop(
        sample, handle, onLoadThread,
        u"二つ以上の音声ファイルから作成されたサウンドハンドルにループ"
        u"開始位置を指定する事は出来ません\n",
        [&](SoundHandleData* d, StreamSoundEntry& e, bool cleared) {
            e.loopStart = cleared ? -1 : sample;
            // Decoded past the new loop start, or a jump (or the end) already written where the
            // old loop start, or the end of the data, was.
            if ((!cleared && d->decodedBytes > static_cast<std::int64_t>(Align(d)) * sample) ||
                WrittenPastTheLoop(d)) {
                DecodeAgainFromPlayPosition(d, handle, onLoadThread);
            }
        });
}

// Replaces a whole sound by a stream behind the same handle value, carrying over volume, position,
// frequency and pan. A sound that already streams returns 0 unchanged. Pointers to the old record
// are invalid afterwards. LoopTarget calls this with the Sound type's lock held, and it takes that
// lock again below, so the lock must allow re-entry by the same thread.
int ConvertSoundToStreamSound(HandleValue handle) {
    SoundHandleData* d = GetSoundHandleData(handle);
    if (d == nullptr) return -1;
    if (d->isStream) return 0;
    void* image = nullptr;
    std::uint32_t imageSize = 0;
    SoundFormat format = d->format;
    // The image's format chunk is exactly the 18-byte record, with nothing behind it, so the extra
    // size must read 0.
    format.extraSize = 0;
    if (d->pcmSize < 0 || BuildWaveFileImage(&image, &imageSize, &format, 18, d->pcmData,
                                             static_cast<std::uint32_t>(d->pcmSize)) != 0) {
        return -1;
    }
    // Read before the swap, while the handle still leads to the old record. The image has the
    // sound's own format, so the position in bytes means the same place in the new stream.
    const int volume = GetSoundVolume(0, handle);
    const std::int64_t position = GetSoundPositionBytes(handle);
    const int frequency = GetSoundFrequency(handle);
    const int pan = GetSoundPan(handle);
    // The stream is made first under a handle of its own, so that a failure leaves the sound as
    // it was; only then does it take the sound's handle value.
    const HandleValue stream = AddSoundHandle(0, d->keep, 0);
    MemoryStream* memory = stream >= 0 ? CreateMemoryStream(image, imageSize) : nullptr;
    int result = -1;
    if (memory != nullptr) {
        SoundLoadParams params;
        InitSoundLoadParams(&params);
        StreamReaderBinding binding{*GetMemoryStreamAccess(), memory};
        int stillNeeded = 0;
        result = AddSreamSound(&params, &binding, 0, stream, 0, &stillNeeded, -1, 0);
        FreeMemoryStream(memory);
    }
    DX_FREE(image);
    if (result != 0) {
        if (stream >= 0) DeleteHandle(stream);
        WriteLogTextUtf16(u"ストリームサウンドハンドルの作成に失敗しました\n");
        return -1;
    }
    StopSoundPlayback(handle, 0);
    LockSoundType();
    if (SwapHandleRecords(handle, stream) != 0) {
        UnlockSoundType();
        DeleteHandle(stream);
        WriteLogTextUtf16(u"ストリームサウンドハンドルの作成に失敗しました\n");
        return -1;
    }
    // The lists name their members by handle value: the stream now goes by the sound's.
    SoundHandleData* now = reinterpret_cast<SoundHandleData*>(LookupHandleRecord(handle));
    now->streamNode.value = handle;
    SoundHandleData* old = reinterpret_cast<SoundHandleData*>(LookupHandleRecord(stream));
    if (old->inPlayingList) old->playingNode.value = stream;
    UnlockSoundType();
    // After the swap this value names the old whole sound, so it is the old record that is deleted
    // here. On the failure path above, where nothing was swapped, the same value still names the
    // unused stream.
    DeleteHandle(stream);
    SetSoundVolume(volume, handle);
    if (position > 0) SetSoundPositionBytes(position, handle);
    SetSoundFrequency(frequency, handle);
    SetSoundPan(pan, handle);
    return 0;
}

}  // namespace ZiDaz
