// The exported factory functions.
#include "search/ksift.h"

#include "search/base/vn_unknown.h"
#include "search/convert/char_convert.h"
#include "search/detect/detect.h"
#include "search/index/indexer_object.h"
#include "search/item/data_item.h"
#include "search/query/query_object.h"
#include "search/retrieve/retrieve_object.h"
#include "search/retrieve/word_list_enum.h"
#include "search/words/word_stream.h"

extern "C" {

// Each plain Create function pairs a concrete class with the interface it is handed out as, so
// callers depend on the interface type alone. None takes an outer object; aggregated creation goes
// through CVNClassFactory.
IKSIndexer* CreateIKSIndexer()
{
    return KSCreateObject<CKSIndex, IKSIndexer>();
}
IKSDataItem* CreateIKSDataItem()
{
    return KSCreateObject<CVNKSDataItem, IKSDataItem>();
}
IKSCharConvert* CreateIKSCharConvert()
{
    return KSCreateObject<KSCharConvert, IKSCharConvert>();
}
IKSDetect* CreateIKSDetect()
{
    return KSCreateObject<CKSDetect, IKSDetect>();
}
IKSWordStream* CreateIKSWordStream()
{
    return KSCreateObject<CKSWordStream, IKSWordStream>();
}
IKSQuery* CreateIKSQuery()
{
    return KSCreateObject<CKSQuery, IKSQuery>();
}
IKSRetrieve* CreateIKSRetrieve()
{
    return KSCreateObject<CKSRetrieve, IKSRetrieve>();
}
IKSEnumWordList* CreateIKSEnumWordList()
{
    return KSCreateObject<CEnumKSWordList, IKSEnumWordList>();
}

// The functions ending in 217 forward to the plain ones, so both names give the same class and a
// change to a plain function reaches both. With C linkage the name alone identifies the function,
// so renaming one breaks whoever looks it up.
IKSIndexer* KSCreateIKSIndexer217()
{
    return CreateIKSIndexer();
}
IKSDataItem* KSCreateIKSDataItem217()
{
    return CreateIKSDataItem();
}
IKSCharConvert* KSCreateIKSCharConvert217()
{
    return CreateIKSCharConvert();
}
IKSDetect* KSCreateIKSDetect217()
{
    return CreateIKSDetect();
}
IKSWordStream* KSCreateIKSWordStream217()
{
    return CreateIKSWordStream();
}
IKSQuery* KSCreateIKSQuery217()
{
    return CreateIKSQuery();
}
IKSRetrieve* KSCreateIKSRetrieve217()
{
    return CreateIKSRetrieve();
}
// Every plain function has one such counterpart, so a new interface needs a pair to be reachable
// both ways.
IKSEnumWordList* KSCreateIKSEnumWordList217()
{
    return CreateIKSEnumWordList();
}

}  // extern "C"
