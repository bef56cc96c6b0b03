// Reading one string value as the video pin does on every media-type check (open the key, read
// the value, close), against the same lookups made straight in SQLite with prepared statements.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/win32.h"

namespace {

const std::string& BenchRegistry() {
  static const std::string path = [] {
    std::string file = std::string(TARVILO_COM_BENCH_DIR) + "/bench-registry.sqlite";
    std::filesystem::remove(file);
    setenv("TARVILO_REGISTRY", file.c_str(), 1);
    HKEY key = nullptr;
    RegCreateKeyA(HKEY_CURRENT_USER, "Software\\Harrowick\\Tarvilo", &key);
    const std::string text(222, 'x');
    RegSetValueExA(key, "ColorSpaces", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>(text.size() + 1));
    RegCloseKey(key);
    return file;
  }();
  return path;
}

void RegistryOpenQueryClose(benchmark::State& state) {
  BenchRegistry();
  char buffer[1024];
  for (auto _ : state) {
    HKEY key = nullptr;
    RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Harrowick\\Tarvilo", 0, KEY_READ, &key);
    DWORD type = 0, bytes = sizeof(buffer);
    RegQueryValueExA(key, "ColorSpaces", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes);
    RegCloseKey(key);
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(RegistryOpenQueryClose);

// The peer: the three key lookups and the value read as prepared statements on one connection.
void SqliteLookups(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(BenchRegistry().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* child = nullptr;
  sqlite3_stmt* value = nullptr;
  sqlite3_prepare_v2(db, "SELECT id FROM keys WHERE parent = ?1 AND folded = ?2", -1, &child,
                     nullptr);
  sqlite3_prepare_v2(db, "SELECT type, data FROM key_values WHERE key = ?1 AND folded = ?2", -1,
                     &value, nullptr);
  const char* path[] = {"software", "harrowick", "tarvilo"};
  for (auto _ : state) {
    sqlite3_int64 id = 2;  // the current user's root
    for (const char* name : path) {
      sqlite3_bind_int64(child, 1, id);
      sqlite3_bind_text(child, 2, name, -1, SQLITE_STATIC);
      if (sqlite3_step(child) == SQLITE_ROW) {
        id = sqlite3_column_int64(child, 0);
      }
      sqlite3_reset(child);
    }
    sqlite3_bind_int64(value, 1, id);
    sqlite3_bind_text(value, 2, "colorspaces", -1, SQLITE_STATIC);
    if (sqlite3_step(value) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_blob(value, 1));
    }
    sqlite3_reset(value);
  }
  sqlite3_finalize(child);
  sqlite3_finalize(value);
  sqlite3_close(db);
}
BENCHMARK(SqliteLookups);

}  // namespace
