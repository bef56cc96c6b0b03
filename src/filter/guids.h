// The module's class identifiers, kept with the module's public headers.
#pragma once

#include "tarvilo/class_ids.h"
