/*
    The extended VST2 interface: FST declares it in the same header as the basic one, so this
    is our aeffect.h (with its sized speaker arrangement) and FST's aeffectx.h.
*/
#pragma once

#include "aeffect.h"
#include <pluginterfaces/fst/aeffectx.h>
