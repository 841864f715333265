/*
 * Keeps one table entry per handle type, each with a slot array of records, a linked list through
 * the records and a lock. A handle value packs a check number, the type's bits and a slot index,
 * so a value alone leads to its type, and a lookup then finds the record. A type has to be
 * registered before handles can be allocated in it, and unregistering deletes whatever handles are
 * left. Loads are counted on the record: a begin raises the count, a finish lowers it, and
 * deleting or waiting holds on until the count is zero or the handle is gone. The list helpers at
 * the end use sentinel nodes at both ends.
 */
#include "Main/DxHandle.h"

#include <utility>

#include "Main/DxASyncLoad.h"
#include "Main/DxChar.h"
#include "Main/DxLog.h"
#include "Main/DxMemory.h"
#include "Main/Windows/DxClock.h"

namespace ZiDaz {

// Indexed by type number. An entry counts as usable only while its registered field is nonzero.
HandleTypeRecord HandleTypeTable[kHandleTypeCount];

namespace {

constexpr const char* kSourceFile = "DxHandle";

// Gives null for a number outside the table as well as for a type that is not registered, so
// callers need a single test.
HandleTypeRecord* RegisteredType(int type) {
    if (type < 0 || type >= kHandleTypeCount) return nullptr;
    HandleTypeRecord* record = &HandleTypeTable[type];
    return record->registered != 0 ? record : nullptr;
}

HandleTypeRecord& TypeOf(HandleValue handle) {
    return HandleTypeTable[(handle & kHandleTypeMask) >> kHandleTypeShift];
}

// The registered type a handle value names, without looking at its record: a load thread may
// delete the record at any moment (a failed load), so only a lookup under the type's lock may
// touch it from another thread.
HandleTypeRecord* TypeOfHandleValue(HandleValue handle) {
    if (handle < 0) return nullptr;
    HandleTypeRecord& type = TypeOf(handle);
    // Comparing the type bits with the stored typeBits ties the value to the entry it indexed. The
    // check number and slot are not examined here; LookupHandleRecord does that under the lock.
    if (type.registered == 0 || (handle & kHandleTypeMask) != type.typeBits) return nullptr;
    return &type;
}

// Steps the used range after the record at index left the type.
void ShrinkUsedRange(HandleTypeRecord& type, int index) {
    // Expects the slot to be null and count to be lowered already. With slots 2, 5 and 9 in use,
    // removing 9 walks highestUsed down to 5, removing 2 then walks lowestUsed up to 5, and
    // removing 5 resets both to 0.
    if (type.count == 0) {
        type.lowestUsed = 0;
        type.highestUsed = 0;
        return;
    }
    if (index == type.highestUsed) {
        while (type.highestUsed > 0 && type.slots[type.highestUsed] == nullptr) --type.highestUsed;
    }
    if (index == type.lowestUsed) {
        while (type.lowestUsed < type.highestUsed && type.slots[type.lowestUsed] == nullptr) {
            ++type.lowestUsed;
        }
    }
}

int ChooseSlot(const HandleTypeRecord& type, HandleValue reuseHandle) {
    // A reused handle gets its old slot back if that is free; otherwise the choice goes on as for
    // a new handle.
    if (reuseHandle >= 0) {
        int index = reuseHandle & kHandleIndexMask;
        if (index < type.max && type.slots[index] == nullptr) return index;
    }
    if (type.count == 0) return 0;
    // Growing the used range at either end avoids a scan. With max 4 and slots 2 to 3 in use,
    // highestUsed + 1 is 4 and does not fit, so slot 1 is taken; next, lowestUsed - 1 is 0 and
    // fails the test, so the scan below finds slot 0.
    if (type.highestUsed + 1 < type.max) return type.highestUsed + 1;
    if (type.lowestUsed - 1 > 0) return type.lowestUsed - 1;
    for (int index = 0; index < type.max; ++index) {
        if (type.slots[index] == nullptr) return index;
    }
    return -1;
}

// Waits, without holding the type's lock, until no load job is pending for the handle any more (or
// the handle went away meanwhile); serves main-thread calls so that a load thread blocked on the
// main thread can finish. Returns the record when it is still valid; the lock is then held again.
HandleHeader* WaitLoadsWithoutLock(HandleTypeRecord& type, HandleValue handle, int sleepMs) {
    ReleaseTracedLock(&type.lock);
    for (;;) {
        AcquireTracedLock(&type.lock, kSourceFile, __LINE__);
        // Looked up afresh in every round, because the record may have been freed while the lock
        // was open. A null result also returns with the lock held, so the caller's own release
        // still matches.
        HandleHeader* record = LookupHandleRecord(handle);
        if (record == nullptr || record->asyncPending == 0) return record;
        ReleaseTracedLock(&type.lock);
        ServeMainThreadCalls();
        SleepMilliseconds(sleepMs);
    }
}

// DeleteHandle's body; the caller holds the type's lock.
int DeleteHandleLocked(HandleTypeRecord& type, HandleValue handle) {
    HandleHeader* record = LookupHandleRecord(handle);
    if (record == nullptr) return -1;
    // A pending load still refers to the record, so it has to end before the record is freed. The
    // job is asked to go first; with no job index, or on a result of -2, the code waits for the
    // count to reach zero instead.
    if (record->asyncPending != 0) {
        int result = record->jobIndex >= 0 ? DeleteASyncLoadJob(record->jobIndex, 1) : -2;
        if (record->jobIndex < 0 || result == -2) {
            record = WaitLoadsWithoutLock(type, handle, 0);
            if (record == nullptr) return -1;  // someone else deleted it while we waited
        }
    }
    // A terminate callback that returns 1 keeps the record: nothing is unlinked or freed, and the
    // deletion still reports 0.
    if (type.terminateCallback != nullptr && type.terminateCallback(record) == 1) return 0;
    // Tells whoever registered the flag that the handle is gone.
    if (record->lostFlag != nullptr) *record->lostFlag = -1;
    // The list node lies inside the record, so it must leave the list before the memory is freed.
    // The slot index comes from the handle value, which stays usable after that.
    UnlinkHandleListNode(&record->listNode);
    int index = handle & kHandleIndexMask;
    FreeTrackedMemory(record);
    type.slots[index] = nullptr;
    --type.count;
    ShrinkUsedRange(type, index);
    return 0;
}

}  // namespace

int RegisterHandleType(int type, int recordSize, int maxCount, HandleInitCallback initCallback,
                       HandleTerminateCallback terminateCallback, HandleDumpCallback dumpCallback,
                       const char16_t* name) {
    if (type < 0 || type >= kHandleTypeCount) return -1;
    HandleTypeRecord& record = HandleTypeTable[type];
    // A second registration is refused, since overwriting the entry would lose the slots and
    // records it holds.
    if (record.registered != 0) return -1;
    // A bad size or count would break the slot arithmetic; refuse it like an unregistrable type.
    if (maxCount <= 0 || maxCount > kHandleMaxCount ||
        recordSize < static_cast<int>(sizeof(HandleHeader))) {
        return -1;
    }
    // The counter outlives the reset, so check numbers go on from the previous registration. If it
    // stood at 7, the next new handle gets 8, and an old handle value is not matched again at
    // once.
    int checkCounter = record.checkCounter;
    record = HandleTypeRecord{};
    record.checkCounter = checkCounter;
    record.initCallback = initCallback;
    record.terminateCallback = terminateCallback;
    record.dumpCallback = dumpCallback;
    record.recordSize = recordSize;
    record.max = maxCount;
    record.typeBits = type << kHandleTypeShift;
    record.name = name;
    if (name != nullptr) {
        TranscodeString(name, -1, WideEncoding, record.nameUtf16, sizeof(record.nameUtf16),
                        CharEncoding::Utf16Le);
    }
    // Zeroed memory makes every slot null, which is how a free slot is marked.
    record.slots = static_cast<HandleHeader**>(AllocateTrackedMemoryZeroed(
        sizeof(HandleHeader*) * static_cast<std::size_t>(maxCount), kSourceFile, __LINE__));
    if (record.slots == nullptr) return -1;
    InitHandleList(&record.listHead, &record.listTail);
    InitTracedLock(&record.lock);
    // Set last, so a failed slot allocation leaves the type unregistered and it can be registered
    // again.
    record.registered = 1;
    return 0;
}

int UnregisterHandleType(int type) {
    HandleTypeRecord* record = RegisteredType(type);
    if (record == nullptr) return -1;
    // Must come first: deleting handles needs the slots, the list and the lock that are torn down
    // next.
    DeleteAllHandlesOfType(type, nullptr);
    FreeTrackedMemory(record->slots);
    DeleteTracedLock(&record->lock);
    int checkCounter = record->checkCounter;
    *record = HandleTypeRecord{};
    record->checkCounter = checkCounter;
    return 0;
}

HandleValue AllocateHandle(int type, int asyncFlag, HandleValue reuseHandle) {
    HandleTypeRecord* typeRecord = RegisteredType(type);
    if (typeRecord == nullptr) return -1;
    HandleTypeRecord& t = *typeRecord;
    AcquireTracedLock(&t.lock, kSourceFile, __LINE__);
    // Below this limit at least one slot is null, so ChooseSlot finds an index.
    if (t.count >= t.max) {
        ReleaseTracedLock(&t.lock);
        WriteLogFormatUtf16(
            u"%sハンドルの数が限界数( %d )に達していて新たなハンドルを作成できません", t.nameUtf16,
            t.max);
        return -1;
    }
    int index = ChooseSlot(t, reuseHandle);
    auto* record = static_cast<HandleHeader*>(
        AllocateTrackedMemoryZeroed(static_cast<std::size_t>(t.recordSize), kSourceFile, __LINE__));
    if (record == nullptr) {
        ReleaseTracedLock(&t.lock);
        WriteLogFormatUtf16(u"%sハンドルのデータを格納するメモリ領域の確保に失敗しました",
                            t.nameUtf16);
        return -1;
    }
    int check;
    if (reuseHandle >= 0) {
        // Keeping the old check number makes the new handle equal to reuseHandle whenever its slot
        // was free too, so copies of the old value stay valid.
        check = (reuseHandle & kHandleCheckMask) >> kHandleCheckShift;
    } else {
        // The counter runs from 0 to 254: 253 becomes 254, and 254 goes back to 0.
        t.checkCounter = t.checkCounter + 1 >= 255 ? 0 : t.checkCounter + 1;
        check = t.checkCounter;
    }
    record->check = check;
    record->recordSize = t.recordSize;
    record->deleteRequested = 0;
    record->completionCallback = nullptr;
    record->completionUserData = 0;
    record->jobIndex = -1;
    // Starts the handle with one load pending, so it counts as loading from the moment others can
    // find it.
    if (asyncFlag != 0) SetPendingLoads(record, 1);
    HandleValue handle = (check << kHandleCheckShift) | t.typeBits | index;
    record->handle = handle;
    t.slots[index] = record;
    // In an empty type the range fields are both 0 and say nothing, so they are set outright
    // rather than widened.
    if (t.count == 0) {
        t.lowestUsed = index;
        t.highestUsed = index;
    } else {
        if (index < t.lowestUsed) t.lowestUsed = index;
        if (index > t.highestUsed) t.highestUsed = index;
    }
    ++t.count;
    // New records go right behind the head, so the list runs from newest to oldest.
    InsertHandleListNodeAfter(&t.listHead, &record->listNode, handle, record);
    // Runs with the type's lock held, after the record is in its slot and in the list, so the
    // callback sees a complete header.
    if (t.initCallback != nullptr) t.initCallback(record);
    ReleaseTracedLock(&t.lock);
    return handle;
}

int DeleteHandle(HandleValue handle) {
    HandleTypeRecord* typeRecord = TypeOfHandleValue(handle);
    if (typeRecord == nullptr) return -1;
    HandleTypeRecord& type = *typeRecord;
    AcquireTracedLock(&type.lock, kSourceFile, __LINE__);
    int result = DeleteHandleLocked(type, handle);
    ReleaseTracedLock(&type.lock);
    return result;
}

// Records for which keepTest returns nonzero are kept; a null keepTest keeps none. The test runs
// under the type's lock.
int DeleteAllHandlesOfType(int type, int (*keepTest)(HandleHeader* record)) {
    HandleTypeRecord* typeRecord = RegisteredType(type);
    if (typeRecord == nullptr) return -1;
    HandleTypeRecord& t = *typeRecord;
    for (;;) {
        AcquireTracedLock(&t.lock, kSourceFile, __LINE__);
        HandleValue victim = -1;
        if (t.count > 0) {
            for (int index = t.lowestUsed; index <= t.highestUsed; ++index) {
                HandleHeader* record = t.slots[index];
                if (record != nullptr && (keepTest == nullptr || keepTest(record) == 0)) {
                    victim = record->handle;
                    break;
                }
            }
        }
        // DeleteHandle takes the lock itself and may wait for a load, so only the handle value is
        // carried out of the locked part. Each round searches again from lowestUsed, since the
        // slots and the range may have changed meanwhile.
        ReleaseTracedLock(&t.lock);
        if (victim < 0) return 0;
        DeleteHandle(victim);
    }
}

// The handle value stays the same, but the record may move, so pointers to it taken earlier must
// not be used afterwards.
int ResizeHandleRecord(HandleValue handle, int newSize) {
    HandleHeader* record = LookupHandleRecord(handle);
    if (record == nullptr) return -1;
    if (record->recordSize == newSize) return 0;
    if (newSize < static_cast<int>(sizeof(HandleHeader))) return -1;
    HandleTypeRecord& type = TypeOf(handle);
    AcquireTracedLock(&type.lock, kSourceFile, __LINE__);
    auto* moved = static_cast<HandleHeader*>(
        ReallocateTrackedMemory(record, static_cast<std::size_t>(newSize), kSourceFile, __LINE__));
    if (moved == nullptr) {
        ReleaseTracedLock(&type.lock);
        return -1;
    }
    moved->recordSize = newSize;
    if (moved != record) {
        // The neighbours still point at the old node.
        moved->listNode.data = moved;
        moved->listNode.previous->next = &moved->listNode;
        moved->listNode.next->previous = &moved->listNode;
        type.slots[handle & kHandleIndexMask] = moved;
    }
    ReleaseTracedLock(&type.lock);
    return 0;
}

// The int must live as long as the handle, because deletion writes -1 through the pointer. Passing
// null detaches it.
int SetHandleLostFlag(HandleValue handle, int* lostFlag) {
    HandleHeader* record = LookupHandleRecord(handle);
    if (record == nullptr) return -1;
    record->lostFlag = lostFlag;
    return 0;
}

// Returns 1 while loads are pending, 0 when none are, and -1 for a handle that is not valid.
int IsHandleLoading(HandleValue handle) {
    return GetHandleLoadState(handle, nullptr);
}

int GetHandleLoadState(HandleValue handle, int* jobIndex) {
    // Preset to -1, so the caller gets a job index only together with a result of 1.
    if (jobIndex != nullptr) *jobIndex = -1;
    HandleTypeRecord* type = TypeOfHandleValue(handle);
    if (type == nullptr) return -1;
    AcquireTracedLock(&type->lock, kSourceFile, __LINE__);
    HandleHeader* record = LookupHandleRecord(handle);
    int result = record == nullptr ? -1 : record->asyncPending != 0 ? 1 : 0;
    if (result == 1 && jobIndex != nullptr) *jobIndex = record->jobIndex;
    ReleaseTracedLock(&type->lock);
    return result;
}

int BeginHandleASyncLoad(HandleValue handle, int jobIndex) {
    HandleTypeRecord* typeRecord = TypeOfHandleValue(handle);
    if (typeRecord == nullptr) return -1;
    HandleTypeRecord& type = *typeRecord;
    AcquireTracedLock(&type.lock, kSourceFile, __LINE__);
    HandleHeader* record = LookupHandleRecord(handle);
    if (record != nullptr) {
        // Loads are counted, not flagged: two begins need two finishes before the handle is ready.
        // jobIndex keeps only the latest job.
        SetPendingLoads(record, record->asyncPending + 1);
        record->jobIndex = jobIndex;
    }
    ReleaseTracedLock(&type.lock);
    return record != nullptr ? 0 : -1;
}

// Exchanges what two handles of one type refer to, while both values stay valid. Swapping a live
// handle with itself succeeds and changes nothing.
int SwapHandleRecords(HandleValue first, HandleValue second) {
    HandleTypeRecord* typeRecord = TypeOfHandleValue(first);
    if (typeRecord == nullptr || typeRecord != TypeOfHandleValue(second)) return -1;
    HandleTypeRecord& type = *typeRecord;
    AcquireTracedLock(&type.lock, kSourceFile, __LINE__);
    HandleHeader* a = LookupHandleRecord(first);
    HandleHeader* b = LookupHandleRecord(second);
    if (a == nullptr || b == nullptr || a == b) {
        ReleaseTracedLock(&type.lock);
        return a != nullptr && a == b ? 0 : -1;
    }
    type.slots[first & kHandleIndexMask] = b;
    type.slots[second & kHandleIndexMask] = a;
    // The records have changed slots, so whatever belongs to the handle value rather than to the
    // content is swapped back. The check number has to match the value for lookups, and the lost
    // flag and callback stay with the handle they were set on. Pending count and job index are not
    // swapped and travel with the record.
    std::swap(a->check, b->check);
    std::swap(a->lostFlag, b->lostFlag);
    std::swap(a->completionCallback, b->completionCallback);
    std::swap(a->completionUserData, b->completionUserData);
    a->handle = second;
    b->handle = first;
    // The nodes keep their places in the list and still point to their own records; only the
    // handle value they carry changes.
    a->listNode.value = second;
    b->listNode.value = first;
    ReleaseTracedLock(&type.lock);
    return 0;
}

int FinishHandleASyncLoad(HandleValue handle) {
    HandleTypeRecord* typeRecord = TypeOfHandleValue(handle);
    if (typeRecord == nullptr) return -1;
    HandleTypeRecord& type = *typeRecord;
    AcquireTracedLock(&type.lock, kSourceFile, __LINE__);
    HandleHeader* record = LookupHandleRecord(handle);
    if (record == nullptr) {
        ReleaseTracedLock(&type.lock);
        return -1;
    }
    // The test keeps the count from going below zero.
    if (record->asyncPending > 0) SetPendingLoads(record, record->asyncPending - 1);
    if (record->asyncPending == 0) {
        record->jobIndex = -1;
        // A deletion asked for during the load is carried out by the last finish, in place of the
        // completion callback. The record is gone after that and must not be touched.
        if (record->deleteRequested != 0) {
            DeleteHandleLocked(type, handle);
        } else if (record->completionCallback != nullptr) {
            // Called with the type's lock still held.
            record->completionCallback(handle, reinterpret_cast<void*>(record->completionUserData));
        }
    }
    ReleaseTracedLock(&type.lock);
    return 0;
}

int WaitHandleASyncLoad(HandleValue handle) {
    HandleTypeRecord* typeRecord = TypeOfHandleValue(handle);
    if (typeRecord == nullptr) return -1;
    HandleTypeRecord& type = *typeRecord;
    AcquireTracedLock(&type.lock, kSourceFile, __LINE__);
    HandleHeader* record = LookupHandleRecord(handle);
    if (record != nullptr && record->asyncPending != 0) {
        // Sleeps 1 ms between checks, where deletion passes 0. A null result means the handle was
        // deleted during the wait, which is reported as -1.
        record = WaitLoadsWithoutLock(type, handle, 1);
    }
    ReleaseTracedLock(&type.lock);
    return record != nullptr ? 0 : -1;
}

// Head and tail are sentinels with value -1 and no data, so a linked record has a neighbour on
// both sides and insertion needs no empty-list case.
int InitHandleList(HandleListNode* head, HandleListNode* tail) {
    *head = HandleListNode{-1, nullptr, nullptr, tail};
    *tail = HandleListNode{-1, nullptr, head, nullptr};
    return 0;
}

namespace {

// Links newNode into a list right after node (both list kinds share the link fields' names).
template <typename Node>
void LinkAfter(Node* node, Node* newNode) {
    // node must not be the tail, as its next node is written to. node->next is overwritten last
    // because the lines before still read the old successor.
    newNode->previous = node;
    newNode->next = node->next;
    node->next->previous = newNode;
    node->next = newNode;
}

}  // namespace

int InsertHandleListNodeAfter(HandleListNode* node, HandleListNode* newNode, int value,
                              void* data) {
    newNode->value = value;
    newNode->data = data;
    LinkAfter(node, newNode);
    return 0;
}

int UnlinkHandleListNode(HandleListNode* node) {
    // The null tests and the cleared links make a second unlink of the same node harmless.
    if (node->previous != nullptr) node->previous->next = node->next;
    if (node->next != nullptr) node->next->previous = node->previous;
    node->previous = nullptr;
    node->next = nullptr;
    return 0;
}

// Same sentinel scheme as InitHandleList, for nodes that carry only a data pointer.
int InitPointerList(PointerListNode* head, PointerListNode* tail) {
    *head = PointerListNode{nullptr, nullptr, tail};
    *tail = PointerListNode{nullptr, head, nullptr};
    return 0;
}

int InsertPointerListNodeAfter(PointerListNode* node, PointerListNode* newNode, void* data) {
    newNode->data = data;
    LinkAfter(node, newNode);
    return 0;
}

int UnlinkPointerListNode(PointerListNode* node) {
    // Unlike the handle version, this needs a node that is linked on both sides, and it leaves the
    // node's own links as they were.
    node->previous->next = node->next;
    node->next->previous = node->previous;
    return 0;
}

}  // namespace ZiDaz
