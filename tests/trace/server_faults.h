// Switches for two X server conditions that the trace window must survive
// but a healthy test server never shows: no colour cells left to allocate,
// and no Helvetica font. The test program defines XAllocColorCells and
// XLoadQueryFont itself; they pass every call through to Xlib until a
// switch is turned on.
#ifndef QUORVIN_TESTS_TRACE_SERVER_FAULTS_H
#define QUORVIN_TESTS_TRACE_SERVER_FAULTS_H

namespace server_faults {

// XAllocColorCells fails (returns 0) while set.
extern bool refuseColourCells;
// XLoadQueryFont finds no "-adobe-helvetica-" font while set.
extern bool refuseHelvetica;

// Turns a switch on for as long as it lives.
class Refuse {
public:
    explicit Refuse(bool &flag) : flag_(flag) { flag_ = true; }
    ~Refuse() { flag_ = false; }
    Refuse(const Refuse &) = delete;
    Refuse &operator=(const Refuse &) = delete;

private:
    bool &flag_;
};

}  // namespace server_faults

#endif
