#pragma once

// The interface the C++ that the faust compiler writes expects of its surroundings: the base
// class of a compiled program and the two visitors it reports its controls and metadata to. The
// peer programs of the graph benchmarks have no controls, so both visitors ignore everything.
struct Meta
{
    virtual ~Meta() = default;
    virtual void declare (const char*, const char*) {}
};

struct UI
{
    virtual ~UI() = default;
    virtual void openVerticalBox (const char*) {}
    virtual void closeBox() {}
};

class dsp
{
public:
    virtual ~dsp() = default;
    virtual int getNumInputs() = 0;
    virtual int getNumOutputs() = 0;
    virtual void init (int sampleRate) = 0;
    virtual void compute (int count, float** inputs, float** outputs) = 0;
};
