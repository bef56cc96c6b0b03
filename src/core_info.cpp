// Anchors the core library; the system's code lives in the subfolders.
namespace tarvilo {
const char* CoreName() { return "Tarvilo"; }
}  // namespace tarvilo
