#ifndef LIMITBOOK_NODE_POOL_H_
#define LIMITBOOK_NODE_POOL_H_

// The pool the ladders' B-tree nodes come from, so that a reservation can
// hold them and a trim give them back.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace Talvoro::Exchange {

// The memory of a container's nodes, which come in a few sizes. Without a
// reservation every block comes from the heap and goes straight back to it.
// reserve() makes blocks of a size ahead of need, with their pages touched,
// and keeps every freed block of a reserved size for the next request,
// until trim() gives them all back.
//
// A pool is never copied; it must outlive every block it handed out.
class NodePool {
 public:
  NodePool() = default;
  NodePool(const NodePool&) = delete;
  NodePool& operator=(const NodePool&) = delete;
  ~NodePool() { trim(); }

  void* allocate(size_t bytes) {
    if (FreeList* list = find(bytes); list != nullptr && !list->blocks.empty()) {
      void* const block = list->blocks.back();
      list->blocks.pop_back();
      return block;
    }
    return ::operator new(bytes);
  }

  void deallocate(void* block, size_t bytes) {
    FreeList* const list = find(bytes);
    if (list != nullptr && list->blocks.size() < list->blocks.capacity()) {
      list->blocks.push_back(block);
      return;
    }
    ::operator delete(block);
  }

  // Makes sure that `count` blocks of `bytes` can be in use at once
  // without the heap. Throws std::bad_alloc when they cannot be made; the
  // blocks made by then are kept until trim().
  void reserve(size_t bytes, size_t count) {
    FreeList* list = find(bytes);
    if (list == nullptr) {
      mLists.push_back(FreeList{bytes, {}, 0});
      list = &mLists.back();
    }
    if (count <= list->reserved) {
      return;
    }
    // Room for every block of the size, in use or free.
    list->blocks.reserve(count);
    while (list->reserved < count) {
      void* const block = ::operator new(bytes);
      std::memset(block, 0, bytes);  // its pages are touched now, not on first use
      list->blocks.push_back(block);
      ++list->reserved;
    }
  }

  // Gives back every kept block and ends every reservation.
  void trim() {
    for (const FreeList& list : mLists) {
      for (void* block : list.blocks) {
        ::operator delete(block);
      }
    }
    mLists.clear();
    mLists.shrink_to_fit();
  }

 private:
  struct FreeList {
    size_t bytes;
    std::vector<void*> blocks;  // free blocks; its capacity bounds what is kept
    size_t reserved;            // the blocks made for the reservation
  };

  FreeList* find(size_t bytes) {
    const auto list = std::find_if(mLists.begin(), mLists.end(),
                                   [bytes](const FreeList& each) { return each.bytes == bytes; });
    return list == mLists.end() ? nullptr : &*list;
  }

  std::vector<FreeList> mLists;  // a few sizes: a scan beats a map
};

// A standard allocator that takes its memory from a pool: any type with
// allocate(bytes) and deallocate(block, bytes), a NodePool by default.
template <typename T, typename Pool = NodePool>
class NodeAllocator {
 public:
  using value_type = T;

  explicit NodeAllocator(Pool& pool) : mPool(&pool) {}
  // Allocators of every type share their pool, as containers expect.
  template <typename U>
  // cppcheck-suppress noExplicitConstructor
  NodeAllocator(const NodeAllocator<U, Pool>& other)  // NOLINT(google-explicit-constructor)
      : mPool(&other.pool()) {}

  // Containers rebind with one argument; the pool type goes along.
  template <typename U>
  struct rebind {
    using other = NodeAllocator<U, Pool>;
  };

  T* allocate(size_t count) { return static_cast<T*>(mPool->allocate(count * sizeof(T))); }
  void deallocate(T* block, size_t count) { mPool->deallocate(block, count * sizeof(T)); }

  Pool& pool() const { return *mPool; }

  template <typename U>
  bool operator==(const NodeAllocator<U, Pool>& other) const {
    return mPool == &other.pool();
  }
  template <typename U>
  bool operator!=(const NodeAllocator<U, Pool>& other) const {
    return !(*this == other);
  }

 private:
  Pool* mPool;
};

}  // namespace Talvoro::Exchange

#endif  // LIMITBOOK_NODE_POOL_H_
