// Owners of native handles from C libraries: each release is written once, in
// the owner's type, and happens on every path a handle takes (an early return,
// a dropped task, a callback that never comes).
//
//   RefOwner<T, Ref, Unref>  one counted reference; copies take another.
//   FreeOwner<T, Free>       sole owner of a handle freed with Free.
//   out(owner)               for a C out-parameter (T**) that hands over a handle;
//                            the owner holds it once the full expression ends,
//                            so test it in the next statement, not the same one.
//   box(value) / unbox<T>()  a value carried through a C callback's user data:
//                            the callback takes it back as an owner.
//
// Platform code names one alias per type (see platform/linux/*_owners.h).
#pragma once

#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

namespace sorvel_desktop_lib {

template <class T, auto Ref, auto Unref>
class RefOwner {
 public:
  using element_type = T;
  using pointer = T*;

  constexpr RefOwner() noexcept = default;
  constexpr RefOwner(std::nullptr_t) noexcept {}
  // Takes over a reference the caller holds (what a constructor or a
  // "transfer full" call returns).
  [[nodiscard]] static RefOwner adopt(T* p) noexcept {
    RefOwner owner;
    owner.p_ = p;
    return owner;
  }
  // Takes a reference of its own (a borrowed "transfer none" pointer).
  [[nodiscard]] static RefOwner add_ref(T* p) noexcept {
    if (p) static_cast<void>(Ref(p));
    return adopt(p);
  }

  RefOwner(const RefOwner& other) noexcept : p_(other.p_) {
    if (p_) static_cast<void>(Ref(p_));
  }
  RefOwner(RefOwner&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  RefOwner& operator=(RefOwner other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~RefOwner() { reset(); }

  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

  // Drops the reference now.
  void reset() noexcept {
    if (T* p = std::exchange(p_, nullptr)) Unref(p);
  }
  // Hands the reference to the caller (a C call that takes it over).
  [[nodiscard]] T* release() noexcept { return std::exchange(p_, nullptr); }

 private:
  T* p_ = nullptr;
};

template <auto Free>
struct FreeWith {
  template <class T>
  void operator()(T* p) const noexcept {
    static_cast<void>(Free(p));
  }
};

template <class T, auto Free>
using FreeOwner = std::unique_ptr<T, FreeWith<Free>>;

namespace owner_detail {

// Lives to the end of the full expression it is made in; then the owner holds
// whatever the call wrote, and drops what it held before.
template <class Owner>
class OutParam {
 public:
  using pointer = typename Owner::pointer;
  explicit OutParam(Owner& owner) noexcept : owner_(owner) {}
  OutParam(const OutParam&) = delete;
  OutParam& operator=(const OutParam&) = delete;
  ~OutParam() {
    if constexpr (requires(Owner& o, pointer p) { o.reset(p); }) owner_.reset(raw_);
    else owner_ = Owner::adopt(raw_);
  }
  operator pointer*() noexcept { return &raw_; }

 private:
  Owner& owner_;
  pointer raw_ = nullptr;
};

}  // namespace owner_detail

template <class Owner>
owner_detail::OutParam<Owner> out(Owner& owner) noexcept {
  return owner_detail::OutParam<Owner>(owner);
}

// The user data of a C callback that runs once: pass box(v), and the callback
// starts with `auto v = unbox<T>(data);`. Where the library may drop the call
// instead, give it drop_box<T> as the destroy notification.
template <class T>
[[nodiscard]] void* box(T value) {
  return new T(std::move(value));
}

template <class T>
[[nodiscard]] std::unique_ptr<T> unbox(void* data) noexcept {
  return std::unique_ptr<T>(static_cast<T*>(data));
}

template <class T>
void drop_box(void* data) noexcept {
  delete static_cast<T*>(data);
}

}  // namespace sorvel_desktop_lib
