#pragma once
#include <QtGlobal>
#include <algorithm>
#include <cstring>
#include <memory>

// The registry of connected clients: (SocketID, socket) pairs kept sorted by
// key in a growable array, found by binary search. It does not own the
// values. Identifiers grow monotonically, so inserts land at the end.
template <typename T>
class TdzSequenceList {
public:
    struct Pair {
        quint32 key;
        T *value;
    };
    static constexpr int kMaxCapacity = 0x7FFFFFF;
    using Callback = bool (*)(void *context, quint32 key, T *value);

    TdzSequenceList() = default;
    TdzSequenceList(const TdzSequenceList &) = delete;
    TdzSequenceList &operator=(const TdzSequenceList &) = delete;

    // Puts the pair at its sorted place; an existing key keeps its old value.
    void Insert(quint32 key, T *value)
    {
        int index;
        if (Find(key, index) != nullptr || index >= 0)
            return;
        if (FCount == FCapacity)
            Grow();
        const int at = lowerBound(key);
        std::memmove(FItems.get() + at + 1, FItems.get() + at, sizeof(Pair) * size_t(FCount - at));
        FItems[at] = Pair{key, value};
        ++FCount;
    }

    // The value for the key, index set to its position; nullptr and -1 when absent.
    T *Find(quint32 key, int &index) const
    {
        const int at = lowerBound(key);
        if (at < FCount && FItems[at].key == key) {
            index = at;
            return FItems[at].value;
        }
        index = -1;
        return nullptr;
    }
    T *Find(quint32 key) const
    {
        int index;
        return Find(key, index);
    }

    void Remove(quint32 key)
    {
        int index;
        Find(key, index);
        if (index >= 0)
            RemoveIndex(index);
    }

    // An index outside the list is ignored rather than corrupting memory.
    void RemoveIndex(int index)
    {
        if (index < 0 || index >= FCount)
            return;
        std::memmove(FItems.get() + index, FItems.get() + index + 1, sizeof(Pair) * size_t(FCount - index - 1));
        --FCount;
    }

    int GetCount() const { return FCount; }
    int GetCapacity() const { return FCapacity; }
    T *GetValue(int index) const { return (index >= 0 && index < FCount) ? FItems[index].value : nullptr; }
    quint32 GetKey(int index) const { return (index >= 0 && index < FCount) ? FItems[index].key : 0; }

    void SetCapacity(int newCapacity)
    {
        if (newCapacity < FCount || newCapacity > kMaxCapacity || newCapacity == FCapacity)
            return;
        std::unique_ptr<Pair[]> items(newCapacity > 0 ? new Pair[size_t(newCapacity)] : nullptr);
        if (FCount > 0)
            std::memcpy(items.get(), FItems.get(), sizeof(Pair) * size_t(FCount));
        FItems = std::move(items);
        FCapacity = newCapacity;
    }

    void Clear()
    {
        FItems.reset();
        FCount = 0;
        FCapacity = 0;
    }

    // Calls back in key order; false from the callback stops the walk.
    bool ForEach(void *context, Callback callback) const
    {
        for (int i = 0; i < FCount; ++i)
            if (!callback(context, FItems[i].key, FItems[i].value))
                return false;
        return true;
    }

private:
    void Grow()
    {
        int delta = 4;
        if (FCapacity > 64)
            delta = FCapacity / 4;
        else if (FCapacity > 8)
            delta = 16;
        SetCapacity(FCapacity + delta);
    }

    int lowerBound(quint32 key) const
    {
        int lo = 0, hi = FCount;
        while (lo < hi) {
            const int mid = (lo + hi) / 2;
            if (FItems[mid].key < key)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
    }

    std::unique_ptr<Pair[]> FItems;
    int FCount = 0;
    int FCapacity = 0;
};
