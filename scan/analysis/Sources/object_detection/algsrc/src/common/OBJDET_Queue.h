#pragma once
// A bounded ring of pixel positions for the background growing: each item packs x in its high and
// y in its low 16 bits (signed), so positions must lie within -32768..32767.

#include <cstdint>

struct OBJDET_Queue {
    int32_t* items = nullptr;
    int capacity = 0;
    int head = 0;
    int tail = 0;
    int count = 0;
};

// Allocates capacity items, each set to value; throws std::bad_alloc when that fails.
void OBJDET_QueueInitial(OBJDET_Queue* queue, int capacity, int32_t value);
void OBJDET_QueueDelete(OBJDET_Queue* queue);

// Appends at the tail; a full queue refuses the item (answers -1), else 0.
inline int OBJDET_Enqueue(OBJDET_Queue* queue, int x, int y) {
    if (queue->count >= queue->capacity) {
        return -1;
    }
    uint32_t packed = (static_cast<uint32_t>(static_cast<uint16_t>(x)) << 16) | static_cast<uint16_t>(y);
    queue->items[queue->tail] = static_cast<int32_t>(packed);
    queue->tail = queue->tail + 1 == queue->capacity ? 0 : queue->tail + 1;
    ++queue->count;
    return 0;
}

// Takes from the head; -1 on an empty queue, else 0.
inline int OBJDET_Dequeue(OBJDET_Queue* queue, int* x, int* y) {
    if (queue->count == 0) {
        return -1;
    }
    uint32_t packed = static_cast<uint32_t>(queue->items[queue->head]);
    *x = static_cast<int16_t>(packed >> 16);
    *y = static_cast<int16_t>(packed & 0xFFFF);
    queue->head = queue->head + 1 == queue->capacity ? 0 : queue->head + 1;
    --queue->count;
    return 0;
}

inline int OBJDET_ItemCount(const OBJDET_Queue* queue) {
    return queue->count;
}

inline bool OBJDET_IsEmpty(const OBJDET_Queue* queue) {
    return queue->count == 0;
}

inline void OBJDET_Reset(OBJDET_Queue* queue) {
    queue->head = 0;
    queue->tail = 0;
    queue->count = 0;
}
