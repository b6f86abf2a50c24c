"""The text forms of the kessvo crypto library, rebuilt on python3-cryptography.

Everything the provider and its clients exchange is text: hexadecimal digits (written upper
case, read in either case), z-base-32 for Curve25519 keys and blocks, hexadecimal DER for RSA
keys. This module is the one place where the stand-in provider, the key tool and the test client
turn those texts into bytes and back. It never loads our C++ library: it is the second,
independent implementation of the same forms (docs/crypto.md).
"""

import functools
import hashlib
import hmac
import os

from cryptography.exceptions import InvalidSignature, InvalidTag
from cryptography.hazmat.primitives import hashes, padding, serialization
from cryptography.hazmat.primitives.asymmetric import padding as rsa_padding
from cryptography.hazmat.primitives.asymmetric import rsa, x25519
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF


class CryptoError(ValueError):
    """A text that is not in the expected form, or a check that failed."""


# --- hexadecimal -------------------------------------------------------------------------------

def hex_text(data):
    """Bytes as upper-case hexadecimal digits."""
    return bytes(data).hex().upper()


def hex_bytes(text):
    """Hexadecimal digits of either case as bytes; None for anything else."""
    if len(text) % 2 or not all(c in "0123456789abcdefABCDEF" for c in text):
        return None
    return bytes.fromhex(text)


def _hex(text, what="text"):
    data = hex_bytes(text)
    if data is None:
        raise CryptoError(what + " is not hexadecimal")
    return data


# --- z-base-32 ---------------------------------------------------------------------------------

ZBASE32 = "ybndrfg8ejkmcpqxot1uwisza345h769"
_ZBASE32_VALUE = {c: i for i, c in enumerate(ZBASE32)}


def zbase32_text(data):
    """Most significant bit first, five bits a character; the last character is filled up with
    zero bits. 32 bytes give 52 characters."""
    bits = int.from_bytes(data, "big") if data else 0
    nbits = len(data) * 8
    count = (nbits + 4) // 5
    bits <<= count * 5 - nbits
    return "".join(ZBASE32[(bits >> (5 * (count - 1 - i))) & 31] for i in range(count))


def zbase32_bytes(text):
    """The inverse of zbase32_text (either letter case). Refuses unknown characters, lengths
    that no byte count produces and fill bits that are not zero."""
    nbytes = len(text) * 5 // 8
    if (nbytes * 8 + 4) // 5 != len(text):
        raise CryptoError("no byte count has a z-base-32 text of %d characters" % len(text))
    value = 0
    for c in text.lower():
        if c not in _ZBASE32_VALUE:
            raise CryptoError("%r is not a z-base-32 character" % c)
        value = value << 5 | _ZBASE32_VALUE[c]
    spare = len(text) * 5 - nbytes * 8
    if value & ((1 << spare) - 1):
        raise CryptoError("z-base-32 fill bits are not zero")
    return (value >> spare).to_bytes(nbytes, "big")


FORMAT_HEX = 20
FORMAT_25519 = 21


def encode(data, fmt=FORMAT_HEX):
    if fmt == FORMAT_HEX:
        return hex_text(data)
    if fmt == FORMAT_25519:
        return zbase32_text(data)
    raise CryptoError("unknown text format %r" % fmt)


def decode(text, fmt=FORMAT_HEX):
    if fmt == FORMAT_HEX:
        return _hex(text)
    if fmt == FORMAT_25519:
        return zbase32_bytes(text)
    raise CryptoError("unknown text format %r" % fmt)


# --- digests -----------------------------------------------------------------------------------

_DIGESTS = {"sha-1": "sha1", "sha-256": "sha256"}


def digest_bytes(algorithm, data):
    """The raw digest of bytes; algorithm names as the library takes them."""
    name = _DIGESTS.get(algorithm.lower())
    if name is None:
        raise CryptoError("unknown digest " + algorithm)
    return hashlib.new(name, data).digest()


def digest(algorithm, data):
    """Upper-case hexadecimal digest of bytes."""
    return hex_text(digest_bytes(algorithm, data))


def sha256_hex(text):
    """SHA-256 of a text's UTF-8 bytes, upper-case hexadecimal."""
    return digest("sha-256", text.encode("utf-8"))


def sha1_hex(text):
    return digest("sha-1", text.encode("utf-8"))


# --- AES string, byte and file ciphers ---------------------------------------------------------

def _cipher(algorithm, key, iv):
    key_bytes = _hex(key, "the key")
    if len(key_bytes) != 32:
        raise CryptoError("AES-256 keys have 64 hexadecimal digits")
    if algorithm == "cbc-aes-256":
        iv_bytes = _hex(iv, "the IV")
        if len(iv_bytes) != 16:
            raise CryptoError("the IV has 32 hexadecimal digits")
        return Cipher(algorithms.AES(key_bytes), modes.CBC(iv_bytes))
    if algorithm == "ecb-aes-256":
        if iv:
            raise CryptoError("ecb-aes-256 takes no IV")
        return Cipher(algorithms.AES(key_bytes), modes.ECB())
    raise CryptoError("unsupported cipher " + repr(algorithm))


def encrypt_bytes(algorithm, data, key, iv, pad=True):
    """AES-256 over bytes; pad schemes 1 and 2 are both PKCS#7, pad=False is scheme 0."""
    if pad:
        padder = padding.PKCS7(128).padder()
        data = padder.update(data) + padder.finalize()
    elif len(data) % 16:
        raise CryptoError("without padding the data must be whole 16-byte blocks")
    enc = _cipher(algorithm, key, iv).encryptor()
    return enc.update(data) + enc.finalize()


def decrypt_bytes(algorithm, data, key, iv, pad=True):
    if len(data) % 16 or (pad and not data):
        raise CryptoError("cipher text is not whole 16-byte blocks")
    dec = _cipher(algorithm, key, iv).decryptor()
    plain = dec.update(data) + dec.finalize()
    if not pad:
        return plain
    unpadder = padding.PKCS7(128).unpadder()
    try:
        return unpadder.update(plain) + unpadder.finalize()
    except ValueError as e:
        raise CryptoError("bad padding (wrong key?)") from e


def encrypt_string(algorithm, text, key, iv=""):
    """The string cipher: the UTF-8 bytes of the text, PKCS#7, upper-case hexadecimal."""
    return hex_text(encrypt_bytes(algorithm, text.encode("utf-8"), key, iv))


def decrypt_string(algorithm, cipher_text, key, iv=""):
    """The inverse of encrypt_string; an empty cipher text is the empty text."""
    if cipher_text == "":
        return ""
    plain = decrypt_bytes(algorithm, _hex(cipher_text, "the cipher text"), key, iv)
    try:
        return plain.decode("utf-8")
    except UnicodeDecodeError as e:
        raise CryptoError("the plain text is not UTF-8 (wrong key?)") from e


def random_hex(bits):
    return hex_text(os.urandom(bits // 8))


def xor_hex(a, b):
    """Digit-wise XOR of two hexadecimal texts; the longer text's tail is kept."""
    longer, shorter = (a, b) if len(a) > len(b) else (b, a)

    def value(c):
        return int(c, 16) if c in "0123456789abcdefABCDEF" else 0

    head = "".join("%X" % (value(x) ^ value(y)) for x, y in zip(a, b))
    return head + longer[len(shorter):]


# --- RSA ---------------------------------------------------------------------------------------

def rsa_generate(bits):
    """A new key pair as (private PKCS#8 hex DER, public SubjectPublicKeyInfo hex DER)."""
    key = rsa.generate_private_key(public_exponent=65537, key_size=bits)
    return rsa_private_text(key), rsa_public_text(key.public_key())


def rsa_private_text(key):
    return hex_text(key.private_bytes(serialization.Encoding.DER,
                                      serialization.PrivateFormat.PKCS8,
                                      serialization.NoEncryption()))


def rsa_public_text(key):
    return hex_text(key.public_bytes(serialization.Encoding.DER,
                                     serialization.PublicFormat.SubjectPublicKeyInfo))


@functools.lru_cache(maxsize=64)
def rsa_private_key(text):
    try:
        key = serialization.load_der_private_key(_hex(text, "the private key"), None)
    except ValueError as e:
        raise CryptoError("not a PKCS#8 private key") from e
    if not isinstance(key, rsa.RSAPrivateKey):
        raise CryptoError("not an RSA private key")
    return key


@functools.lru_cache(maxsize=256)
def rsa_public_key(text):
    try:
        key = serialization.load_der_public_key(_hex(text, "the public key"))
    except ValueError as e:
        raise CryptoError("not a SubjectPublicKeyInfo public key") from e
    if not isinstance(key, rsa.RSAPublicKey):
        raise CryptoError("not an RSA public key")
    return key


def rsa_public_of(private_text):
    return rsa_public_text(rsa_private_key(private_text).public_key())


def rsa_sign(private_text, message_hex):
    """PKCS#1 v1.5 with SHA-256 over the bytes that the hexadecimal message stands for."""
    key = rsa_private_key(private_text)
    return hex_text(key.sign(_hex(message_hex, "the message"), rsa_padding.PKCS1v15(),
                             hashes.SHA256()))


def rsa_verify(public_text, message_hex, signature_hex):
    """True when the signature is valid; malformed texts count as invalid."""
    try:
        key = rsa_public_key(public_text)
        key.verify(_hex(signature_hex, "the signature"), _hex(message_hex, "the message"),
                   rsa_padding.PKCS1v15(), hashes.SHA256())
        return True
    except (CryptoError, InvalidSignature):
        return False


def _oaep():
    return rsa_padding.OAEP(mgf=rsa_padding.MGF1(hashes.SHA256()), algorithm=hashes.SHA256(),
                            label=None)


def rsa_encrypt(public_text, message_hex):
    return hex_text(rsa_public_key(public_text).encrypt(_hex(message_hex), _oaep()))


def rsa_decrypt(private_text, cipher_hex):
    try:
        return hex_text(rsa_private_key(private_text).decrypt(_hex(cipher_hex), _oaep()))
    except ValueError as e:
        raise CryptoError("RSA decryption failed") from e


# --- finite-field Diffie-Hellman (RFC 5114, 2048-bit group with 256-bit subgroup) ---------------

DH_P = int(
    "87A8E61DB4B6663CFFBBD19C651959998CEEF608660DD0F25D2CEED4435E3B00"
    "E00DF8F1D61957D4FAF7DF4561B2AA3016C3D91134096FAA3BF4296D830E9A7C"
    "209E0C6497517ABD5A8A9D306BCF67ED91F9E6725B4758C022E0B1EF4275BF7B"
    "6C5BFC11D45F9088B941F54EB1E59BB8BC39A0BF12307F5C4FDB70C581B23F76"
    "B63ACAE1CAA6B7902D52526735488A0EF13C6D9A51BFA4AB3AD8347796524D8E"
    "F6A167B5A41825D967E144E5140564251CCACB83E6B486F6B3CA3F7971506026"
    "C0B857F689962856DED4010ABD0BE621C3A3960A54E710C375F26375D7014103"
    "A4B54330C198AF126116D2276E11715F693877FAD7EF09CADB094AE91E1A1597", 16)
DH_G = int(
    "3FB32C9B73134D0B2E77506660EDBD484CA7B18F21EF205407F4793A1A0BA125"
    "10DBC15077BE463FFF4FED4AAC0BB555BE3A6C1B0C6B47B1BC3773BF7E8C6F62"
    "901228F8C28CBB18A55AE31341000A650196F931C77A57F2DDF463E5E9EC144B"
    "777DE62AAAB8A8628AC376D282D6ED3864E67982428EBC831D14348F6F2F9193"
    "B5045AF2767164E1DFC967C1FB3F2E55A4BD1BFFE83B9C80D052B985D182EA0A"
    "DB2A3B7313D3FE14C8484B1E052588B9B7D2BBD2DF016199ECD06E1557CD0915"
    "B3353BBB64E0EC377FD028370DF92B52C7891428CDC67EB6184B523D1DB246C3"
    "2F63078490F00EF8D647D148D47954515E2327CFEF98C582664B4C0F6CC41659", 16)
DH_Q = int("8CF83642A709A097B447997640129DA299B1A47D1EB3750BA308B0FE64F5FBD3", 16)
DH_DIGITS = 512


def remainder_text(value, modulus=DH_P):
    """A remainder as the library writes it: upper-case hexadecimal with exactly as many digits
    as the modulus has (leading zeros kept)."""
    digits = (modulus.bit_length() + 3) // 4
    return "%0*X" % (digits, value)


def parse_remainder(text):
    """A peer's remainder: exactly 512 hexadecimal digits, 1 < value < p - 1."""
    if len(text) != DH_DIGITS or hex_bytes(text) is None:
        raise CryptoError("a remainder has 512 hexadecimal digits")
    value = int(text, 16)
    if not 1 < value < DH_P - 1:
        raise CryptoError("remainder out of range")
    return value


def dh_session_key(peer_remainder, own_secret):
    """SK = SHA-256 (upper-case hex) of the text of peer^secret mod p."""
    return sha256_hex(remainder_text(pow(peer_remainder, own_secret, DH_P)))


# --- Curve25519 blocks -------------------------------------------------------------------------

X25519_KEY_CHARS = 52
BLOCK_INFO = b"cryptoc curve25519 block v1"
_NONCE = 12
_TAG = 16


def x25519_public(private_bytes):
    key = x25519.X25519PrivateKey.from_private_bytes(private_bytes)
    return key.public_key().public_bytes(serialization.Encoding.Raw,
                                         serialization.PublicFormat.Raw)


def x25519_new_pair():
    """(private bytes, public bytes) of a fresh key."""
    private = os.urandom(32)
    return private, x25519_public(private)


def x25519_pair_text(private_bytes):
    """The key pair text: private key text then public key text, 104 characters."""
    return zbase32_text(private_bytes) + zbase32_text(x25519_public(private_bytes))


def x25519_key(text):
    """32 key bytes from a 52-character key text."""
    if len(text) != X25519_KEY_CHARS:
        raise CryptoError("a Curve25519 key text has 52 characters")
    return zbase32_bytes(text)


def x25519_own_key(text):
    """The private key of an own-key text: a 104-character pair (whose public half must belong
    to it) or a 52-character private key."""
    if len(text) == 2 * X25519_KEY_CHARS:
        private = x25519_key(text[:X25519_KEY_CHARS])
        if not hmac.compare_digest(x25519_key(text[X25519_KEY_CHARS:]), x25519_public(private)):
            raise CryptoError("the public half of the key pair does not belong to it")
        return private
    return x25519_key(text)


def _block_key(private_bytes, peer_public, sender_public, recipient_public):
    own = x25519.X25519PrivateKey.from_private_bytes(private_bytes)
    try:
        secret = own.exchange(x25519.X25519PublicKey.from_public_bytes(peer_public))
    except ValueError as e:
        raise CryptoError("unusable Curve25519 public key") from e
    return HKDF(algorithm=hashes.SHA256(), length=32, salt=sender_public + recipient_public,
                info=BLOCK_INFO).derive(secret)


def seal(message, sender_private, recipient_public, nonce=None):
    """A block that only the recipient opens: z-base-32 of sender public key, nonce, AES-256-GCM
    cipher text and tag."""
    sender_public = x25519_public(sender_private)
    nonce = os.urandom(_NONCE) if nonce is None else nonce
    key = _block_key(sender_private, recipient_public, sender_public, recipient_public)
    sealed = AESGCM(key).encrypt(nonce, message.encode("utf-8"), None)
    return zbase32_text(sender_public + nonce + sealed)


def open_block(block, recipient_private):
    """(sender public key bytes, plain text) of a block made for this recipient."""
    data = zbase32_bytes(block)
    if len(data) < 32 + _NONCE + _TAG:
        raise CryptoError("too short for a Curve25519 block")
    sender, nonce, sealed = data[:32], data[32:32 + _NONCE], data[32 + _NONCE:]
    key = _block_key(recipient_private, sender, sender, x25519_public(recipient_private))
    try:
        plain = AESGCM(key).decrypt(nonce, sealed, None)
    except InvalidTag as e:
        raise CryptoError("the block does not open (wrong key or changed block)") from e
    try:
        text = plain.decode("utf-8")
    except UnicodeDecodeError as e:
        raise CryptoError("the block does not carry UTF-8 text") from e
    if "\0" in text:
        raise CryptoError("the block carries a zero byte")
    return sender, text


# --- identities --------------------------------------------------------------------------------

IDENTITY_FIELDS = ("UserID", "PrivateKey", "PublicKey", "KeyLength", "KeyType", "KeyDate",
                   "ProviderID", "ProviderName", "OwnerType", "OwnerName", "OwnerOrganisation",
                   "AuthLevel", "VATNumber")
CERTIFICATE_FIELDS = tuple(f for f in IDENTITY_FIELDS if f != "PrivateKey")


def identity_hash(fields):
    """SHA-256 of PublicKey, KeyDate, OwnerName, OwnerOrganisation, OwnerType, AuthLevel and
    VATNumber joined without separators."""
    order = ("PublicKey", "KeyDate", "OwnerName", "OwnerOrganisation", "OwnerType", "AuthLevel",
             "VATNumber")
    return sha256_hex("".join(fields.get(k, "") for k in order))


def certificate_text(fields):
    return "|".join(fields.get(k, "") for k in CERTIFICATE_FIELDS)


def parse_identity_text(text):
    """The fields of an identity file text (key=value lines; a CR before LF is tolerated)."""
    fields = {}
    for line in text.split("\n"):
        line = line[:-1] if line.endswith("\r") else line
        key, sep, value = line.partition("=")
        if sep and key in IDENTITY_FIELDS and key not in fields:
            fields[key] = value.strip()
    return fields


def unlock_key(code):
    """The key that protects a delivered identity file: SHA-256 of the unlock code without
    blanks, "-", "/", "\\", CR, LF and tabs."""
    for c in " -/\\\r\n\t":
        code = code.replace(c, "")
    return sha256_hex(code) if code else ""
