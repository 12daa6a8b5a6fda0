// ThreadSanitizer's suppressions for the concurrency tests (label tsan): each a race known and left to the
// code's owner. Linked into those tests in the ThreadSanitizer flavour only.
//
// libksift counts its live objects (IVNUnknown::m_cObjRef, which its own leak tests read) in a plain integer
// that every engine object's constructor and destructor moves, so engine objects made on two threads at
// once (two month indexes updated side by side, a search beside the update of another month) race on that
// count and nothing else: the count may then be off, the objects never are. To go once the count is atomic.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:IVNUnknown::IVNUnknown\n"
           "race:IVNUnknown::~IVNUnknown\n";
}
