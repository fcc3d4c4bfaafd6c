#pragma once
// Reading a backup is background work: while a check or a full verification walks and reads
// a folder, its thread yields the disk and the processor to whatever the user is doing.
namespace talmira::platform {

// For as long as it lives, the calling thread reads in the background. Linux: the idle I/O
// class (the disk serves it only when nobody else asks) and nice 10; the nice value stays
// when the object goes (an unprivileged thread cannot take it back), which suits the threads
// that only run checks. Windows: the thread's background mode, which lowers its I/O and
// memory priority as well as its processor priority. Anything the system refuses is left as
// it is: reading goes on, only less politely.
class BackgroundReading {
  public:
    BackgroundReading();
    ~BackgroundReading();
    BackgroundReading(const BackgroundReading&) = delete;
    BackgroundReading& operator=(const BackgroundReading&) = delete;

  private:
    int previous_ = -1;  // what to give back at the end; -1: nothing
};

}  // namespace talmira::platform
