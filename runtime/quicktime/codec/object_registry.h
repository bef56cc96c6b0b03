// The live objects that the codec calls hand out: graphics worlds, decompression sequences
// and sound converters. A call with a value this registry did not hand out (or already took
// back) is refused rather than followed. Lookups return shared ownership, so that an object
// in use survives a concurrent dispose until the call that uses it returns.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace qts::codec {

template <typename Key, typename Object>
class ObjectRegistry {
 public:
  void Add(Key key, std::shared_ptr<Object> object) {
    std::lock_guard<std::mutex> guard(lock);
    objects[key] = std::move(object);
  }
  std::shared_ptr<Object> Find(Key key) const {
    std::lock_guard<std::mutex> guard(lock);
    auto found = objects.find(key);
    return found == objects.end() ? nullptr : found->second;
  }
  // False when the key was not live.
  bool Remove(Key key) {
    std::shared_ptr<Object> removed;  // released after the lock
    std::lock_guard<std::mutex> guard(lock);
    auto found = objects.find(key);
    if (found == objects.end()) {
      return false;
    }
    removed = std::move(found->second);
    objects.erase(found);
    return true;
  }
  // Lets go of every object without destroying any: they are left to the process's end.
  void Abandon() {
    std::lock_guard<std::mutex> guard(lock);
    if (!objects.empty()) {
      new std::map<Key, std::shared_ptr<Object>>(std::move(objects));  // never freed
      objects.clear();
    }
  }
  // Forgets every object; each is destroyed after the lock, once its last user lets go.
  void Clear() {
    std::map<Key, std::shared_ptr<Object>> removed;
    std::lock_guard<std::mutex> guard(lock);
    removed.swap(objects);
  }

 private:
  mutable std::mutex lock;
  std::map<Key, std::shared_ptr<Object>> objects;  // guarded by `lock`
};

}  // namespace qts::codec
