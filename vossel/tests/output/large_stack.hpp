// Runs a test body on a thread with a large stack: values nested as deep as the JSON reader
// allows are written recursively, and sanitizer builds need several times the usual frame size.
#pragma once

#include <pthread.h>

#include <functional>

namespace vossel::testing {

inline void RunWithLargeStack(const std::function<void()>& body) {
  constexpr size_t kStackBytes = 512u << 20;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStackBytes);
  pthread_t thread;
  auto trampoline = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  if (pthread_create(&thread, &attr, trampoline, const_cast<std::function<void()>*>(&body)) == 0)
    pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

}  // namespace vossel::testing
