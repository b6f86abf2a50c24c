// The functions libkessvo2.so exports. Each one is listed in libkessvo2.map.
#include "api/library_info.h"
