// The ring of pixel positions.

#include "OBJDET_Queue.h"

#include <new>

void OBJDET_QueueInitial(OBJDET_Queue* queue, int capacity, int32_t value) {
    // Any earlier ring is freed first, so if the allocation then throws, the queue is left empty
    // with capacity 0 and OBJDET_Enqueue refuses every item.
    OBJDET_QueueDelete(queue);
    if (capacity <= 0) {
        throw std::bad_alloc();
    }
    queue->items = new int32_t[static_cast<unsigned>(capacity)];
    for (int i = 0; i < capacity; ++i) {
        queue->items[i] = value;
    }
    queue->capacity = capacity;
}

void OBJDET_QueueDelete(OBJDET_Queue* queue) {
    delete[] queue->items;
    queue->items = nullptr;
    queue->capacity = 0;
    OBJDET_Reset(queue);
}
