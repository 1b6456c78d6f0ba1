#ifndef LIMITBOOK_ID_INDEX_H_
#define LIMITBOOK_ID_INDEX_H_

#include <array>
#include <bitset>
#include <cstddef>
#include <memory>
#include <vector>

namespace Talvoro::Exchange {

// A map from exchange order id to T, built for ids that are handed out
// densely from 0: a lookup is two array reads. Ids are kept in pages of
// 4096 that are allocated on first use and freed when their last entry is
// erased (all but the last page), so memory follows the span of live ids,
// not every id ever seen.
// Any int is a valid key; a negative one merely costs a large page table.
template <typename T>
class IdIndex {
 public:
  // Returns the value of `id`, or nullptr when there is none.
  const T* find(int id) const {
    const Page* page = pageOf(id);
    const size_t slot = slotOf(id);
    return page != nullptr && page->used[slot] ? &page->values[slot] : nullptr;
  }

  // Sets the value of `id`, adding the entry when there is none.
  void set(int id, const T& value) {
    const size_t number = pageNumber(id);
    if (number >= mPages.size()) {
      // The old last page may have emptied while it was kept as the last.
      if (!mPages.empty() && mPages.back() != nullptr && mPages.back()->count == 0) {
        mPages.back().reset();
      }
      mPages.resize(number + 1);
    }
    std::unique_ptr<Page>& page = mPages[number];
    if (page == nullptr) {
      page = std::make_unique<Page>();
    }
    const size_t slot = slotOf(id);
    if (!page->used[slot]) {
      page->used[slot] = true;
      ++page->count;
      ++mSize;
    }
    page->values[slot] = value;
  }

  // Removes the entry of `id`, if any.
  void erase(int id) {
    const size_t number = pageNumber(id);
    if (number >= mPages.size() || mPages[number] == nullptr) {
      return;
    }
    Page& page = *mPages[number];
    const size_t slot = slotOf(id);
    if (!page.used[slot]) {
      return;
    }
    page.used[slot] = false;
    --mSize;
    // The last page is where new ids arrive: keeping it spares a fresh
    // page for every add when only one order rests there.
    if (--page.count == 0 && number + 1 < mPages.size()) {
      mPages[number].reset();
    }
  }

  size_t size() const { return mSize; }

  // Calls fn(id, value) for every entry, in ascending order of the id's
  // bit pattern (negative ids last).
  template <typename Fn>
  void forEach(Fn fn) const {
    for (size_t number = 0; number < mPages.size(); ++number) {
      const Page* page = mPages[number].get();
      for (size_t slot = 0; page != nullptr && slot < kPageSize; ++slot) {
        if (page->used[slot]) {
          fn(static_cast<int>(static_cast<unsigned>(number * kPageSize + slot)),
             page->values[slot]);
        }
      }
    }
  }

 private:
  static constexpr size_t kPageBits = 12;
  static constexpr size_t kPageSize = size_t{1} << kPageBits;

  struct Page {
    std::bitset<kPageSize> used;
    size_t count = 0;
    std::array<T, kPageSize> values{};
  };

  static size_t pageNumber(int id) { return static_cast<unsigned>(id) >> kPageBits; }
  static size_t slotOf(int id) { return static_cast<unsigned>(id) & (kPageSize - 1); }

  const Page* pageOf(int id) const {
    const size_t number = pageNumber(id);
    return number < mPages.size() ? mPages[number].get() : nullptr;
  }

  std::vector<std::unique_ptr<Page>> mPages;
  size_t mSize = 0;
};

}  // namespace Talvoro::Exchange

#endif  // LIMITBOOK_ID_INDEX_H_
