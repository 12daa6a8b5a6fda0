// libksift: the archive's full-text search engine. The chief header for hosts: the interfaces,
// identifiers, records and result codes, and the exported factory functions.
//
// The engine owns no files (every byte passes through the host's IKSRepository, IKSMoniker,
// IKSNotifySite and IStream), starts no thread and takes no lock; each object is used by one thread
// at a time.
#pragma once

#include "platform/com/com_base.h"
#include "search/include/ks_export.h"
#include "search/include/ks_iids.h"
#include "search/include/ks_interfaces.h"
#include "search/include/ks_records.h"
#include "search/include/ks_results.h"
#include "search/include/ks_word_records.h"

// Factories. Each makes one object with no outer unknown and returns its primary interface with
// one reference for the caller, who drops it with Release. Null when no object could be made
// (also for classes this build does not provide yet). Safe from any thread; the objects are not
// shared. Each KSCreate...217 function only calls the like-named Create... function.
extern "C" {
KS_EXPORT IKSIndexer* KSCreateIKSIndexer217();
KS_EXPORT IKSDataItem* KSCreateIKSDataItem217();
KS_EXPORT IKSCharConvert* KSCreateIKSCharConvert217();
KS_EXPORT IKSDetect* KSCreateIKSDetect217();
KS_EXPORT IKSWordStream* KSCreateIKSWordStream217();
KS_EXPORT IKSQuery* KSCreateIKSQuery217();  // the IKSQuery interface, not the object's address
KS_EXPORT IKSRetrieve* KSCreateIKSRetrieve217();
KS_EXPORT IKSEnumWordList* KSCreateIKSEnumWordList217();

KS_EXPORT IKSIndexer* CreateIKSIndexer();
KS_EXPORT IKSDataItem* CreateIKSDataItem();
KS_EXPORT IKSCharConvert* CreateIKSCharConvert();
KS_EXPORT IKSDetect* CreateIKSDetect();
KS_EXPORT IKSWordStream* CreateIKSWordStream();
KS_EXPORT IKSQuery* CreateIKSQuery();
KS_EXPORT IKSRetrieve* CreateIKSRetrieve();
KS_EXPORT IKSEnumWordList* CreateIKSEnumWordList();

// A read-only ILockBytes over `stream` (one reference kept) in *out, count 1: 0; 1 when either
// argument is null. Released with ReleaseKTRILockBytesIStream: 0 and *lockBytes null when that was
// the last reference, 1 when references remain or the argument is null.
KS_EXPORT HRESULT OpenKTRILockBytesIStream(ILockBytes** out, IStream* stream);
KS_EXPORT HRESULT ReleaseKTRILockBytesIStream(ILockBytes** lockBytes);
}
