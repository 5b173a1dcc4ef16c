// Linked only into kalvo-data-fault, the test build of the data tool: takes
// a fault plan from KALVO_FAULT before main() runs, so that process tests
// can stop the tool at any write. The shipped kalvo-data has none of this.
#include "platform/fault_file.h"

namespace {

const bool planned = kalvo::platform::setFaultPlanFromEnvironment();

}  // namespace
