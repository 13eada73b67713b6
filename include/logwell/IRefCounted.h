// IRefCounted: the two reference-counting operations that open the table of every interface the
// library hands out. Clients end an object's life only through Release; they never delete it.
// Interfaces declare no destructor: the library's implementation adds its virtual destructor after
// the interface's last operation, so each slot below stays where clients compiled it.
#ifndef LOGWELL_IREFCOUNTED_H
#define LOGWELL_IREFCOUNTED_H

namespace ox {
namespace kem {

class IRefCounted {
  public:
    virtual void AddRef() = 0;   // slot 0
    virtual void Release() = 0;  // slot 1

  protected:
    IRefCounted() = default;
    IRefCounted(const IRefCounted&) = default;
    IRefCounted& operator=(const IRefCounted&) = default;
    ~IRefCounted() = default;
};

// Marks T as a reference-counted interface; adds no operation.
template <typename T>
class RefCountedInterface : public IRefCounted {
  protected:
    RefCountedInterface() = default;
    ~RefCountedInterface() = default;
};

}  // namespace kem
}  // namespace ox

#endif
