// The logging library's surroundings as the product has them: the defaults of LogSeams. An object
// of its own, so that a test build can link another definition of InitialLogSeams in its place.
#include "log_seams.h"

namespace Zor {
namespace Logging {

LogSeams InitialLogSeams() { return LogSeams(); }

}  // namespace Logging
}  // namespace Zor
