#pragma once

// Binary-to-text codecs for XML content.
class CJX_XMLSupport_MIMECode {
public:
    virtual ~CJX_XMLSupport_MIMECode();
    virtual int Encode(const char* source, char* target, int length) = 0;
    virtual int Decode(const char* source, char* target, int length) = 0;
};

// RFC 4648 Base64 with padding, no line breaks.
class CJX_XMLSupport_Base64 : public CJX_XMLSupport_MIMECode {
public:
    // The 64 digits in value order, then the pad character "=".
    static const char m_sBase64Alphabet[66];

    // Writes the Base64 text of length bytes (4 * ceil(length / 3)
    // characters, no terminator) and returns its length; 0 for null
    // arguments or a length of 0 or less.
    int Encode(const char* source, char* target, int length) override;
    // Reads length characters, skipping those outside the alphabet; the
    // first "=" ends the input. Returns the number of bytes written.
    int Decode(const char* source, char* target, int length) override;
};

// Escapes a 0-terminated UTF-8 text for XML character data and attribute
// values: markup characters become entity references, every non-ASCII
// character a hexadecimal character reference, a carriage return "&#13;",
// and control characters other than tab, line feed and carriage return are
// dropped. For an attribute value tab and line feed become "&#9;" and
// "&#10;" too: a reader normalises them to spaces otherwise. Returns a new
// 0-terminated ASCII text that the caller releases with free(), or null for a
// null input or when memory runs out.
unsigned char* jxXmlEncodeEntities(const unsigned char* utf8, bool attributeValue = false);
