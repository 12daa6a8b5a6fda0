// schemaseed: prepares a directory server for the system (schema extension and default entries).
#include "tools/schemaseed/schemaseed_flow.h"

int main(int argc, char** argv) { return RunSchemaseed(argc, argv); }
