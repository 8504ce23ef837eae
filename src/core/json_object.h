// The object type of our Json: keys in insertion order, as nlohmann's
// ordered_map keeps them, but found through a hash index once an object has
// more than a few keys. ordered_map searches every key on each insertion, so
// parsing an object of n keys took n² comparisons: a page call of 80,000
// short keys held the main thread for seconds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace sorvel_desktop_lib {

template <class Key, class T, class IgnoredLess = std::less<Key>,
          class Allocator = std::allocator<std::pair<const Key, T>>>
struct IndexedObject : std::vector<std::pair<const Key, T>, Allocator> {
  using key_type = Key;
  using mapped_type = T;
  using Container = std::vector<std::pair<const Key, T>, Allocator>;
  using iterator = typename Container::iterator;
  using const_iterator = typename Container::const_iterator;
  using size_type = typename Container::size_type;
  using value_type = typename Container::value_type;
  using key_compare = std::equal_to<>;

  // Small objects are searched in order; the index costs more than it saves.
  static constexpr size_type kLinearMax = 16;

  IndexedObject() noexcept(noexcept(Container())) : Container{} {}
  explicit IndexedObject(const Allocator& alloc) noexcept(noexcept(Container(alloc))) : Container{alloc} {}
  // Sources are other objects or maps, so their keys are already distinct.
  template <class It>
  IndexedObject(It first, It last, const Allocator& alloc = Allocator()) : Container{first, last, alloc} {
    reindex();
  }
  IndexedObject(std::initializer_list<value_type> init, const Allocator& alloc = Allocator())
      : Container{init, alloc} {
    reindex();
  }

  template <class KeyType, class V>
  std::pair<iterator, bool> emplace(KeyType&& key, V&& value) {
    if (auto at = position(key); at != npos) return {this->begin() + static_cast<std::ptrdiff_t>(at), false};
    Container::emplace_back(std::forward<KeyType>(key), std::forward<V>(value));
    indexed(this->size() - 1);
    return {std::prev(this->end()), true};
  }

  template <class KeyType>
  T& operator[](KeyType&& key) {
    return emplace(std::forward<KeyType>(key), T{}).first->second;
  }
  template <class KeyType>
  const T& operator[](KeyType&& key) const {
    return at(std::forward<KeyType>(key));
  }

  template <class KeyType>
  T& at(const KeyType& key) {
    auto it = find(key);
    if (it == this->end()) throw std::out_of_range("key not found");
    return it->second;
  }
  template <class KeyType>
  const T& at(const KeyType& key) const {
    auto it = find(key);
    if (it == this->end()) throw std::out_of_range("key not found");
    return it->second;
  }

  template <class KeyType>
  iterator find(const KeyType& key) {
    auto at = position(key);
    return at == npos ? this->end() : this->begin() + static_cast<std::ptrdiff_t>(at);
  }
  template <class KeyType>
  const_iterator find(const KeyType& key) const {
    auto at = position(key);
    return at == npos ? this->end() : this->begin() + static_cast<std::ptrdiff_t>(at);
  }
  template <class KeyType>
  size_type count(const KeyType& key) const {
    return position(key) == npos ? 0 : 1;
  }

  template <class KeyType, std::enable_if_t<!std::is_convertible_v<KeyType, const_iterator>, int> = 0>
  size_type erase(const KeyType& key) {
    auto it = find(key);
    if (it == this->end()) return 0;
    erase(it);
    return 1;
  }
  iterator erase(iterator pos) { return erase(pos, std::next(pos)); }
  iterator erase(iterator first, iterator last) {
    if (first == last) return first;
    const auto gone = std::distance(first, last);
    const auto offset = std::distance(this->begin(), first);
    // Keys are const, so the tail is rebuilt in place rather than assigned.
    for (auto it = first; std::next(it, gone) != this->end(); ++it) {
      it->~value_type();
      new (&*it) value_type{std::move(*std::next(it, gone))};
    }
    Container::resize(this->size() - static_cast<size_type>(gone));
    reindex();
    return this->begin() + offset;
  }

  void clear() noexcept {
    Container::clear();
    slots_.clear();
  }

  std::pair<iterator, bool> insert(value_type&& value) { return emplace(value.first, std::move(value.second)); }
  std::pair<iterator, bool> insert(const value_type& value) { return emplace(value.first, value.second); }
  template <class InputIt, class = std::enable_if_t<std::is_convertible_v<
                               typename std::iterator_traits<InputIt>::iterator_category, std::input_iterator_tag>>>
  void insert(InputIt first, InputIt last) {
    for (auto it = first; it != last; ++it) insert(*it);
  }

 private:
  static constexpr size_type npos = static_cast<size_type>(-1);

  template <class KeyType>
  static std::size_t hash(const KeyType& key) {
    return std::hash<std::string_view>{}(std::string_view(key));
  }

  template <class KeyType>
  size_type position(const KeyType& key) const {
    if (slots_.empty()) {
      for (size_type i = 0; i < this->size(); ++i)
        if (Container::operator[](i).first == key) return i;
      return npos;
    }
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t slot = hash(key) & mask; slots_[slot] != 0; slot = (slot + 1) & mask) {
      size_type at = slots_[slot] - 1;
      if (Container::operator[](at).first == key) return at;
    }
    return npos;
  }

  void place(size_type at) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t slot = hash(Container::operator[](at).first) & mask;
    while (slots_[slot] != 0) slot = (slot + 1) & mask;
    slots_[slot] = static_cast<std::uint32_t>(at + 1);
  }

  // Element `at` was just appended.
  void indexed(size_type at) {
    if (this->size() <= kLinearMax) return;
    if (slots_.empty() || this->size() * 2 > slots_.size()) return reindex();
    place(at);
  }

  void reindex() {
    slots_.clear();
    if (this->size() <= kLinearMax) {
      slots_.shrink_to_fit();
      return;
    }
    std::size_t capacity = 64;
    while (capacity < this->size() * 4) capacity *= 2;
    slots_.assign(capacity, 0);
    for (size_type i = 0; i < this->size(); ++i) place(i);
  }

  // Open addressing over positions (position + 1; 0 is empty), at most half full.
  std::vector<std::uint32_t> slots_;
};

}  // namespace sorvel_desktop_lib
