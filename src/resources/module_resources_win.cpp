// On Windows the module's resources are its resource section (tarvilo.rc): the loader and the
// dialog functions find them by the module's instance, with nothing to hand over.
#include "resources/resource_ids.h"

bool EnsureModuleResources() {
  return true;
}
