#ifndef KN_LIST_H
#define KN_LIST_H

#include "core/base/KnBaseList.h"
#include "core/base/KnPack.h"

// Serialisable owning pointer list; concrete lists give number and name.
template <class T>
class KnList : public KnBaseList<T>, public KnPack {};

// Serialisable value list.
template <class T>
class KnDataList : public KnSimpleList<T>, public KnPack {};

#endif
