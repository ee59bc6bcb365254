#pragma once
// The in-process control of the fault library (tests/support/fault_preload.cpp). A test program
// linked against the library calls through it before libc, so the player file's calls on
// tapo.dat and on directories can be made to fail; the meaning of each function is given there.
extern "C" {
int noknok_faults_plan(const char* call, int k, int error, int how);
void noknok_faults_clear(void);
int noknok_faults_calls(const char* call);
int noknok_faults_fired(void);
void noknok_faults_short_writes(int on);
}
