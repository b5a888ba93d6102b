#include "support/files.h"

namespace NTest {

Path SourceFolder()
{
    return SOURCE_FOLDER;
}

Path BuildFolder()
{
    return BUILD_FOLDER;
}

} // namespace NTest
