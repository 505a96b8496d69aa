#include "../contract/CryptoContract.h"
#include "platform/posix/OpenSslCrypto.h"

std::unique_ptr<tolvane::Crypto> tolvane::contract::makeCrypto() {
    return std::make_unique<OpenSslCrypto>();
}
