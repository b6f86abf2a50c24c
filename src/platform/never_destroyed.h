// Objects that stay whole through the host's exit. A host may call the library from its exit
// handlers (atexit, on_exit, a destructor of a static object of its own). exit() destroys the
// calling thread's thread_local objects before it runs the first exit handler, and each static
// object right after the exit handlers registered after it was made: a host's handler registered
// before the library was loaded runs after every static object of the library is gone. So the
// library's objects with a destructor are never destroyed by exit():
//   - NeverDestroyed<T>: a static object (namespace-scope or function-local) that is made as any
//     static object is and never destroyed; its memory goes with the process;
//   - PerThread<Tag, T>::get(): the calling thread's own T, made at its first use and destroyed
//     when the thread ends (pthread_exit, a return from its function: a pthread key's
//     destructor), never by exit(), which ends the process with the thread. Tag is a type of the
//     caller's own (the T itself where only one caller keeps a T), so that two callers that keep
//     a T of the same type per thread each have their own.
// Any thread.
#pragma once

#include <pthread.h>

#include <new>
#include <utility>

namespace rt {

template <typename T>
class NeverDestroyed {
  public:
    template <typename... Args>
    explicit NeverDestroyed(Args&&... args) {
        ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...);
    }
    NeverDestroyed(const NeverDestroyed&) = delete;
    NeverDestroyed& operator=(const NeverDestroyed&) = delete;
    // No destructor of its own: the compiler registers none at exit.

    T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }
    const T& get() const { return *std::launder(reinterpret_cast<const T*>(storage_)); }
    T& operator*() { return get(); }
    const T& operator*() const { return get(); }
    T* operator->() { return &get(); }
    const T* operator->() const { return &get(); }

  private:
    alignas(T) unsigned char storage_[sizeof(T)];
};

template <typename Tag, typename T = Tag>
class PerThread {
  public:
    static T& get() {
        if (own_ == nullptr) {
            T* made = new T();
            // Where the system has no key left, the object lives as long as the process.
            if (const pthread_key_t* k = key()) ::pthread_setspecific(*k, made);
            own_ = made;
        }
        return *own_;
    }

  private:
    static void release(void* object) {
        own_ = nullptr;
        delete static_cast<T*>(object);
    }
    static const pthread_key_t* key() {
        static pthread_key_t made;
        static const bool valid = ::pthread_key_create(&made, &release) == 0;
        return valid ? &made : nullptr;
    }
    static inline thread_local T* own_ = nullptr;
};

}  // namespace rt
