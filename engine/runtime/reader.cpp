// The statement reader. Its reads are inline in reader.h, since every statement and value
// goes through them; this file keeps the unit in the build.
#include "engine/runtime/reader.h"
