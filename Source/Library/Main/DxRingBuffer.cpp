/*
 * Moves bytes through a ring that grows on demand. A ring starts with InitRingBuffer, gets room
 * from ReserveRingBuffer and gives its bytes back through ReadRingBuffer; FreeRingBuffer leaves it
 * empty and ready for use again. stored, not the two positions, tells full from empty, since the
 * positions are equal in both cases.
 */
#include "Main/DxRingBuffer.h"

#include "Main/DxBaseFunc.h"

#include "Main/DxLog.h"
#include "Main/DxMemory.h"

namespace ZiDaz {

namespace {

// A position may be left standing at the capacity, one past the storage; it means offset 0 and is
// folded back before use.
void Normalise(RingBuffer* buffer) {
    if (buffer->readPosition == buffer->capacity) buffer->readPosition = 0;
    if (buffer->writePosition == buffer->capacity) buffer->writePosition = 0;
}

}  // namespace

// Drops the storage pointer without freeing it, so a ring in use goes through FreeRingBuffer
// instead.
int InitRingBuffer(RingBuffer* buffer) {
    buffer->storage = nullptr;
    buffer->readPosition = 0;
    buffer->writePosition = 0;
    buffer->stored = 0;
    buffer->capacity = 0;
    return 0;
}

int FreeRingBuffer(RingBuffer* buffer) {
    if (buffer->storage != nullptr) DX_FREE(buffer->storage);
    return InitRingBuffer(buffer);
}

int ReserveRingBuffer(RingBuffer* buffer, int needed) {
    if (needed < 0) return -1;
    Normalise(buffer);
    // Both sides are 64-bit, so a large request cannot overflow the sum.
    if (static_cast<std::int64_t>(buffer->capacity) >=
        static_cast<std::int64_t>(needed) + buffer->stored) {
        return 0;
    }
    std::int64_t wanted = static_cast<std::int64_t>(buffer->stored) * 3 / 2 + needed + 1000;
    auto* storage = wanted <= 0x7FFFFFFF
                        ? static_cast<std::uint8_t*>(DX_ALLOC(static_cast<std::size_t>(wanted)))
                        : nullptr;
    if (storage == nullptr) {
        // The ring stays as it was: the bytes it holds are still the producer's to be read.
        WriteLogFormatUtf16(u"リングバッファの再確保に失敗しました(確保しようとしたサイズ %d byte)",
                            static_cast<int>(wanted > 0x7FFFFFFF ? 0x7FFFFFFF : wanted));
        return -1;
    }
    if (buffer->stored > 0) {
        // With capacity 2,400, readPosition 1,800 and 2,000 bytes stored, 600 bytes come from the
        // end of the old block and 1,400 from its start.
        int first = buffer->capacity - buffer->readPosition;
        if (first >= buffer->stored) {
            CopyByteBlock(storage, buffer->storage + buffer->readPosition, buffer->stored);
        } else {
            CopyByteBlock(storage, buffer->storage + buffer->readPosition, first);
            CopyByteBlock(storage + first, buffer->storage, buffer->stored - first);
        }
    }
    if (buffer->storage != nullptr) DX_FREE(buffer->storage);
    buffer->storage = storage;
    buffer->capacity = static_cast<int>(wanted);
    buffer->readPosition = 0;
    buffer->writePosition = buffer->stored;
    return 0;
}

int ReadRingBuffer(RingBuffer* buffer, void* destination, int length, int peek) {
    if (length < 0 || buffer->stored < length) return -1;
    // Returns before the storage is touched, which is null in a ring that never grew.
    if (length == 0) return 0;
    Normalise(buffer);
    auto* out = static_cast<std::uint8_t*>(destination);
    int first = buffer->capacity - buffer->readPosition;
    if (first >= length) {
        CopyByteBlock(out, buffer->storage + buffer->readPosition, length);
    } else {
        CopyByteBlock(out, buffer->storage + buffer->readPosition, first);
        CopyByteBlock(out + first, buffer->storage, length - first);
    }
    if (!peek) {
        buffer->readPosition += length;
        if (buffer->readPosition >= buffer->capacity) buffer->readPosition -= buffer->capacity;
        buffer->stored -= length;
    }
    return 0;
}

}  // namespace ZiDaz
