// The raw minute-tick buffer: conversion into second bars and the faked-bar filter.
#ifndef VOKUTIL_TICKBUFFER_H
#define VOKUTIL_TICKBUFFER_H

#include "voKUtil/Export.h"
#include "voKUtil/Records.h"

#endif  // VOKUTIL_TICKBUFFER_H
