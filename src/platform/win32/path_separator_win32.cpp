// Windows paths take either separator.
#include "platform/system.h"

namespace jex::platform {

bool IsPathSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

}  // namespace jex::platform
