#include "CorvenaConnect/CorvenaFolder.h"

#include <iomanip>
#include <ostream>

namespace cc {

void PrintTo(const CorvenaFolder& folder, std::ostream* os)
{
    *os << "CorvenaFolder{" << std::quoted(folder.name) << " at " << std::quoted(folder.path) << ", id "
        << folder.id.uuidString() << "}";
}

} // namespace cc
