/*
 * Creates the module's logger by copying the root during static initialization.
 */
#include "support/log.h"

namespace DaRar2 {

jotlog::Logger logger = jotlog::Logger::Root();

}  // namespace DaRar2
