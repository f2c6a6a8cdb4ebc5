// NSCoder: stands for the archive of the extension's stored interface, from which the host
// creates the principal view controller (`initWithCoder:`). It carries no values of its own; it
// only says whether a view controller can be decoded from it.
#pragma once

namespace platform {

class NSCoder {
public:
    // The coder of the extension's stored interface: base initialisation from it succeeds.
    static NSCoder forStoredInterface() { return NSCoder(true); }
    // A coder whose archive cannot be decoded: base initialisation from it gives none.
    static NSCoder undecodable() { return NSCoder(false); }

    bool canDecodeViewController() const { return decodable_; }

private:
    explicit NSCoder(bool decodable) : decodable_(decodable) {}
    bool decodable_;
};

} // namespace platform
