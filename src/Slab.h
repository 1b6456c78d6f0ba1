#ifndef LIMITBOOK_SLAB_H_
#define LIMITBOOK_SLAB_H_

// Chunked pools of fixed-size records addressed by 32-bit handles: the
// books' orders, levels and id pages.

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define LIMITBOOK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LIMITBOOK_ASAN 1
#endif
#endif
#ifdef LIMITBOOK_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace Talvoro::Exchange {

namespace detail {

// Writes a byte of every page of fresh zeroed memory, keeping it zero.
// MAP_POPULATE puts the pages in place, but on a virtual machine that keeps
// page tables of its own the first write to each page may still trap to
// the hypervisor: a reservation pays that now, not on first use.
inline void writeEveryPage(void* memory, size_t bytes) {
  constexpr size_t kPage = 4096;
  auto* const first = static_cast<volatile unsigned char*>(memory);
  for (size_t at = 0; at < bytes; at += kPage) {
    first[at] = 0;
  }
}

// Maps `bytes` of zeroed memory straight from the kernel; with `populated`
// its pages are in place and written from the start. Throws
// std::bad_alloc when the kernel refuses.
inline void* mapPages(size_t bytes, bool populated) {
  void* const memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS | (populated ? MAP_POPULATE : 0), -1, 0);
  if (memory == MAP_FAILED) {
    throw std::bad_alloc();
  }
  if (populated) {
    writeEveryPage(memory, bytes);
  }
  return memory;
}

// Writes every element a vector has room for, keeping its size: memory
// reserved ahead is then in place before it is used.
template <typename Vector>
void touchCapacity(Vector& vector) {
  const size_t size = vector.size();
  vector.resize(vector.capacity());
  vector.resize(size);
}

}  // namespace detail

// Records of one small, trivially copyable type, kept in chunks of a fixed
// number of records and addressed by 32-bit handles, which halve what a
// pointer costs the structures that link records together.
//
// Allocating and freeing take constant time and never move a record. A
// chunk is allocated when every chunk in use is full and freed as soon as
// its last record is (one empty chunk is kept as a spare), so memory
// follows the live records, whatever order they leave in; a reservation
// (reserve(), trim()) instead keeps memory for a given number of records. Under
// AddressSanitizer a freed record is poisoned until it is handed out again.
//
// A slab is never copied.
template <typename T>
class Slab {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                "records are copied and dropped as plain bytes");

 public:
  using Handle = std::uint32_t;
  static constexpr Handle kNone = std::numeric_limits<Handle>::max();

  Slab() = default;
  Slab(const Slab&) = delete;
  Slab& operator=(const Slab&) = delete;

  // Returns the handle of a new record holding `value`.
  // Throws std::bad_alloc when no chunk can be allocated or handles run out.
  Handle allocate(const T& value) {
    if (mPartial.empty()) {
      addChunk();
    }
    const std::uint32_t number = mPartial.back();
    ChunkState& state = mStates[number];
    const std::uint32_t slot = state.takeLowestFree();
    if (state.freeCount == 0) {
      dropPartial(number);
    }
    void* const storage = &mChunks[number]->records[slot];
    unpoison(storage);
    new (storage) T(value);
    ++mSize;
    return number << kSlotBits | slot;
  }

  // Frees the record of `handle`.
  // REQUIRES: `handle` came from allocate() and has not been freed since.
  void free(Handle handle) {
    const std::uint32_t number = handle >> kSlotBits;
    const std::uint32_t slot = handle & kSlotMask;
    poison(&mChunks[number]->records[slot]);
    ChunkState& state = mStates[number];
    state.giveBack(slot);
    --mSize;
    if (state.freeCount == 1) {
      state.partialIndex = static_cast<std::uint32_t>(mPartial.size());
      mPartial.push_back(number);
    }
    if (state.freeCount == kChunkSize) {
      releaseChunk(number);
    }
  }

  T& operator[](Handle handle) {
    return *std::launder(
        reinterpret_cast<T*>(&mChunks[handle >> kSlotBits]->records[handle & kSlotMask]));
  }
  const T& operator[](Handle handle) const {
    return *std::launder(
        reinterpret_cast<const T*>(&mChunks[handle >> kSlotBits]->records[handle & kSlotMask]));
  }

  // The number of live records.
  size_t size() const { return mSize; }

  // Whether `handle` names a live record: for checks, and for hints that
  // may have outlived the record they named.
  bool isLive(Handle handle) const {
    const std::uint32_t number = handle >> kSlotBits;
    const std::uint32_t slot = handle & kSlotMask;
    return number < mChunks.size() && mChunks[number] != nullptr &&
           (mStates[number].freeBits[slot / 64] >> (slot % 64) & 1) == 0;
  }

  // Makes room for `count` live records ahead of need: until trim(), while
  // at most `count` live, allocate() takes no memory from the system and
  // touches no fresh page, and chunks that empty are kept. A later reserve
  // may raise the count, never lower it. Throws std::bad_alloc when the
  // room cannot be made; the chunks made by then are kept until trim().
  void reserve(size_t count) {
    // A chunk is added only when every chunk in use is full, so `count`
    // live records never need more than this many chunks.
    const size_t chunks = count / kChunkSize + 1;
    if (chunks > kMaxChunks) {
      throw std::bad_alloc();
    }
    mChunks.reserve(chunks);
    mStates.reserve(chunks);
    mPartial.reserve(chunks);
    mUnusedNumbers.reserve(chunks);
    mSpare.reserve(chunks);
    mReservedChunks = std::max(mReservedChunks, chunks);
    while (mChunks.size() - mUnusedNumbers.size() < mReservedChunks) {
      std::unique_ptr<Chunk> chunk(new (Populated{}) Chunk);
      mSpare.push_back({std::move(chunk), takeNumber()});
    }
    detail::touchCapacity(mChunks);
    detail::touchCapacity(mStates);
    detail::touchCapacity(mPartial);
    detail::touchCapacity(mUnusedNumbers);
  }

  // Writes every page of the chunk the next allocation opens, changing no
  // live record: the last step of a reservation (see Tradehall::reserve).
  void refresh() {
    if (mSpare.empty()) {
      return;
    }
    auto& records = mSpare.back().chunk->records;
    unpoison(records.data(), kChunkSize);
    detail::writeEveryPage(records.data(), sizeof records);
    poison(records.data(), kChunkSize);
  }

  // Ends the reservation and gives back the empty chunks beyond one.
  void trim() {
    mReservedChunks = 0;
    while (mSpare.size() > 1) {
      mUnusedNumbers.push_back(mSpare.back().number);
      mSpare.pop_back();
    }
    if (mPartial.empty() && mSpare.empty() && mChunks.size() == mUnusedNumbers.size()) {
      // Nothing is live: the bookkeeping goes too.
      std::vector<std::unique_ptr<Chunk>>().swap(mChunks);
      std::vector<ChunkState>().swap(mStates);
      std::vector<std::uint32_t>().swap(mUnusedNumbers);
    }
  }

 private:
  static constexpr unsigned kSlotBits = 10;
  static constexpr std::uint32_t kChunkSize = std::uint32_t{1} << kSlotBits;
  static constexpr std::uint32_t kSlotMask = kChunkSize - 1;
  // The last chunk number is left unused, so that no record's handle is kNone.
  static constexpr std::uint32_t kMaxChunks = (std::uint32_t{1} << (32 - kSlotBits)) - 1;
  static constexpr std::uint32_t kNoNumber = std::numeric_limits<std::uint32_t>::max();
  static constexpr std::uint32_t kWords = kChunkSize / 64;

  // Asks for a chunk whose pages are in place from the start.
  struct Populated {};

  // The records of a chunk and nothing else: when a record's size is a
  // multiple of four bytes, a chunk fills its memory pages exactly.
  struct Chunk {
    Chunk() { poison(records.data(), kChunkSize); }
    Chunk(const Chunk&) = delete;
    Chunk& operator=(const Chunk&) = delete;
    ~Chunk() { unpoison(records.data(), kChunkSize); }

    // Chunks come straight from the kernel and go straight back. Through
    // the heap, the chunks freed by a long run of removals could be handed
    // back to the kernel all at once, in one call that takes milliseconds.
    static void* operator new(size_t bytes) { return detail::mapPages(bytes, false); }
    // A chunk made ahead of need has its pages in place from the start.
    static void* operator new(size_t bytes, Populated /*tag*/) {
      return detail::mapPages(bytes, true);
    }
    static void operator delete(void* memory, Populated /*tag*/) { munmap(memory, sizeof(Chunk)); }
    static void operator delete(void* memory, size_t bytes) { munmap(memory, bytes); }

    // Raw storage: a record exists from allocate() to free().
    std::array<std::aligned_storage_t<sizeof(T), alignof(T)>, kChunkSize> records;
  };

  // An empty chunk and the number it keeps while it waits.
  struct SpareChunk {
    std::unique_ptr<Chunk> chunk;
    std::uint32_t number = kNoNumber;
  };

  // Which slots of a chunk are free, kept apart from its records.
  struct ChunkState {
    void reset() {
      freeBits.fill(~std::uint64_t{0});
      freeCount = kChunkSize;
      lowestWord = 0;
    }
    // The lowest free slot, so that records stay packed at a chunk's start.
    // REQUIRES: freeCount > 0.
    std::uint32_t takeLowestFree() {
      std::uint32_t word = lowestWord;
      while (freeBits[word] == 0) {
        ++word;
      }
      lowestWord = word;
      const auto bit = static_cast<std::uint32_t>(__builtin_ctzll(freeBits[word]));
      freeBits[word] &= freeBits[word] - 1;
      --freeCount;
      return word * 64 + bit;
    }
    void giveBack(std::uint32_t slot) {
      freeBits[slot / 64] |= std::uint64_t{1} << (slot % 64);
      lowestWord = std::min(lowestWord, slot / 64);
      ++freeCount;
    }

    std::array<std::uint64_t, kWords> freeBits{};  // a set bit per free slot
    std::uint32_t freeCount = 0;
    std::uint32_t partialIndex = 0;  // where it stands in mPartial, while it does
    // No word below this one has a free slot: a chunk nearly full is not
    // scanned from its start for every record it hands out.
    std::uint32_t lowestWord = 0;
  };

  static void poison([[maybe_unused]] const void* first, [[maybe_unused]] size_t count = 1) {
#ifdef LIMITBOOK_ASAN
    ASAN_POISON_MEMORY_REGION(first, count * sizeof(T));
#endif
  }
  static void unpoison([[maybe_unused]] const void* first, [[maybe_unused]] size_t count = 1) {
#ifdef LIMITBOOK_ASAN
    ASAN_UNPOISON_MEMORY_REGION(first, count * sizeof(T));
#endif
  }

  // A chunk number not in use, from the numbers given back or a new one.
  std::uint32_t takeNumber() {
    if (!mUnusedNumbers.empty()) {
      const std::uint32_t number = mUnusedNumbers.back();
      mUnusedNumbers.pop_back();
      return number;
    }
    if (mChunks.size() >= kMaxChunks) {
      throw std::bad_alloc();
    }
    mStates.emplace_back();
    mChunks.emplace_back();
    return static_cast<std::uint32_t>(mChunks.size() - 1);
  }

  void addChunk() {
    SpareChunk spare;
    if (!mSpare.empty()) {
      spare = std::move(mSpare.back());
      mSpare.pop_back();
    } else {
      spare.chunk = std::make_unique<Chunk>();
      spare.number = takeNumber();
    }
    const std::uint32_t number = spare.number;
    ChunkState& state = mStates[number];
    state.reset();
    state.partialIndex = static_cast<std::uint32_t>(mPartial.size());
    mPartial.push_back(number);
    mChunks[number] = std::move(spare.chunk);
  }

  void dropPartial(std::uint32_t number) {
    const std::uint32_t index = mStates[number].partialIndex;
    const std::uint32_t last = mPartial.back();
    mPartial[index] = last;
    mStates[last].partialIndex = index;
    mPartial.pop_back();
  }

  // An empty chunk is kept as a spare, with its number: one at most, or
  // all of them under a reservation.
  void releaseChunk(std::uint32_t number) {
    dropPartial(number);
    if (mReservedChunks == 0 && !mSpare.empty()) {
      mUnusedNumbers.push_back(mSpare.back().number);
      mSpare.pop_back();
    }
    mSpare.push_back({std::move(mChunks[number]), number});
  }

  std::vector<std::unique_ptr<Chunk>> mChunks;  // by chunk number; null when unused
  std::vector<ChunkState> mStates;              // by chunk number
  std::vector<std::uint32_t> mPartial;          // chunks with a free slot
  std::vector<std::uint32_t> mUnusedNumbers;    // chunk numbers free for reuse
  std::vector<SpareChunk> mSpare;               // empty chunks kept for the next ones
  size_t mReservedChunks = 0;                   // chunks kept under a reservation
  size_t mSize = 0;
};

}  // namespace Talvoro::Exchange

#endif  // LIMITBOOK_SLAB_H_
