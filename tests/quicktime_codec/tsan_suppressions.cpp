// libavcodec, libavutil, libswscale and libswresample are not built with the thread
// sanitizer: their reference counts and frame-thread hand-offs use atomics it cannot see, so
// buffers they hand between their own threads look like races. Those libraries are the
// decoders here, not the code under test; the sanitizer keeps checking everything else.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
  return "race:libavcodec.so\n"
         "race:libavutil.so\n"
         "race:libswscale.so\n"
         "race:libswresample.so\n";
}
