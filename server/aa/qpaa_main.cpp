// The archive agent program.
#include "server/aa/aa_main.h"

int main(int argc, char** argv)
{
    return ArchiveAgentMain(argc, argv);
}
