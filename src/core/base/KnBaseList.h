#ifndef KN_BASE_LIST_H
#define KN_BASE_LIST_H

#include <new>

// Ordered, append-only list of owned pointers. Clearing or destroying the
// list deletes every element. Capacities grow 0, 1, 3, 7, 15, ...
template <class T>
class KnBaseList {
 public:
  // Empty: no slots, capacity 0.
  KnBaseList() = default;
  KnBaseList(const KnBaseList&) = delete;
  KnBaseList& operator=(const KnBaseList&) = delete;
  // Deletes every element, then the slots.
  virtual ~KnBaseList() {
    clear();
    delete[] items_;
  }

  // Number of elements.
  int count() const { return last_ - first_ + 1; }
  // Number of slots.
  int capacity() const { return capacity_; }
  // Element i, or null when out of range.
  T* at(int i) const {
    if (i < 0 || first_ + i > last_) return nullptr;
    return items_[first_ + i];
  }
  // Takes ownership on success; false (caller keeps ownership) when the slots
  // cannot grow.
  bool append(T* element) {
    if (last_ + 1 >= capacity_) {
      int grown = 2 * capacity_ + 1;
      T** fresh = new (std::nothrow) T*[grown];
      if (fresh == nullptr) return false;
      for (int i = first_; i <= last_; ++i) fresh[i] = items_[i];
      delete[] items_;
      items_ = fresh;
      capacity_ = grown;
    }
    items_[++last_] = element;
    return true;
  }
  // Deletes every element; the slots stay for later appends.
  void clear() {
    for (int i = first_; i <= last_; ++i) delete items_[i];
    first_ = 0;
    last_ = -1;
  }

 private:
  T** items_ = nullptr;
  int capacity_ = 0;
  int last_ = -1;
  int first_ = 0;
};

// The same for plain values; nothing is deleted on clear.
template <class T>
class KnSimpleList {
 public:
  // Empty: no slots, capacity 0.
  KnSimpleList() = default;
  KnSimpleList(const KnSimpleList&) = delete;
  KnSimpleList& operator=(const KnSimpleList&) = delete;
  // Releases the slots.
  virtual ~KnSimpleList() { delete[] items_; }

  // Number of values.
  int count() const { return last_ - first_ + 1; }
  // Number of slots.
  int capacity() const { return capacity_; }
  // Element i, or a zero value when out of range.
  T at(int i) const {
    if (i < 0 || first_ + i > last_) return T();
    return items_[first_ + i];
  }
  // Adds at the end; false when the slots cannot grow.
  bool append(const T& value) {
    if (last_ + 1 >= capacity_) {
      int grown = 2 * capacity_ + 1;
      T* fresh = new (std::nothrow) T[grown];
      if (fresh == nullptr) return false;
      for (int i = first_; i <= last_; ++i) fresh[i] = items_[i];
      delete[] items_;
      items_ = fresh;
      capacity_ = grown;
    }
    items_[++last_] = value;
    return true;
  }
  // Forgets the values; the slots stay.
  void clear() {
    first_ = 0;
    last_ = -1;
  }

 private:
  T* items_ = nullptr;
  int capacity_ = 0;
  int last_ = -1;
  int first_ = 0;
};

#endif
