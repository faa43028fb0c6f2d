"""What the mail tests compare of a message, read by Python's own MIME parser."""
import email
import email.policy

COMPARED_HEADERS = ["From", "To", "Cc", "Bcc", "Subject", "Date", "Message-ID", "X-Mailer"]


def read(path):
    with open(path, "rb") as f:
        return f.read()


def parse(data):
    return email.message_from_bytes(data, policy=email.policy.default)


def leaves(message):
    """Every part of a message, nested messages included, as comparable facts: its type, file
    name, disposition and content id, and its content (text with LF line ends)."""
    facts = []
    for part in message.walk():
        fact = [part.get_content_type(), part.get_filename(), part.get_content_disposition(),
                part.get("Content-ID")]
        if part.get_content_type() == "message/rfc822":
            inner = part.get_payload()[0]
            fact.append([str(inner[h]) for h in COMPARED_HEADERS])
        elif not part.is_multipart():
            content = part.get_content()
            if isinstance(content, str):
                content = content.replace("\r\n", "\n")
            fact.append(content)
        facts.append(fact)
    return facts
