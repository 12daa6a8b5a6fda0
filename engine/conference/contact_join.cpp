#include "engine/conference/contact_join.h"

namespace qpenv {

MM_VOID ContactForDn(UserRecord&, const std::string&)
{
    return nullptr;
}

bool CopyContactHandle(MM_VOID)
{
    return false;
}

void ReleaseContactHandle(MM_VOID* contact)
{
    if (contact != nullptr) *contact = nullptr;
}

}  // namespace qpenv
