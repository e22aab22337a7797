#pragma once

#include "engine/sequencer/PatternTriggers.h"
#include "engine/voices/TymoMPESynthesiser.h"

// The slice synthesiser: the processor's MPE synthesiser that holds the eight slice voices.
// The pattern keys switch its latch through PatternTriggers::SynthLatch.
class Synth : public veltrin::TymoMPESynthesiser,
              public PatternTriggers::SynthLatch
{
public:
    Synth() = default;

    void setLatch (bool on) override { veltrin::TymoMPESynthesiser::setLatch (on); }
};
