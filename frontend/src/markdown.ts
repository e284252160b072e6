// Markdown to safe HTML: GitHub-style tables, strike-through and links,
// single line breaks kept, and everything active removed afterwards.
//
// A reply may be written by someone else (a document the agent read can
// steer it), so nothing in it may make the page load from elsewhere: an
// image's address alone would carry what the agent read off the machine.
// Remote images become links the user may click; media, frames, srcset,
// style URLs and the like are dropped. The bridge's Content-Security-Policy
// refuses the same loads a second time.

import DOMPurify from 'dompurify';
import MarkdownIt from 'markdown-it';

const md = new MarkdownIt({ html: true, linkify: true, breaks: true });

// Tags that load by themselves or embed another document.
const FORBID_TAGS = [
  'style', 'form', 'input', 'button', 'textarea', 'select', 'video', 'audio', 'source', 'track', 'picture',
  'iframe', 'frame', 'frameset', 'object', 'embed', 'svg', 'math', 'link', 'meta', 'base', 'image', 'portal',
];
// Attributes that load (or ping) an address.
const FORBID_ATTR = ['srcset', 'poster', 'background', 'ping', 'lowsrc', 'dynsrc', 'formaction', 'action', 'xlink:href'];

// Images the page may show: carried inside the reply itself.
export function isInlineImage(src: string): boolean {
  return /^data:image\/(png|jpe?g|gif|webp|bmp);base64,/i.test(src.trim()) || src.trim().startsWith('blob:');
}

// A style attribute keeps only table-cell alignment (what markdown-it writes).
function safeStyle(style: string): string | null {
  const m = /^\s*text-align\s*:\s*(left|right|center)\s*;?\s*$/i.exec(style);
  return m ? `text-align:${m[1].toLowerCase()}` : null;
}

let hooked = false;
function purify(html: string): string {
  if (!hooked) {
    hooked = true;
    DOMPurify.addHook('afterSanitizeAttributes', (node) => {
      const el = node as Element;
      if (!el.getAttribute) return;
      // Links open outside the page instead of replacing it, and only on a click.
      if (el.tagName === 'A' && el.getAttribute('href')) {
        el.setAttribute('target', '_blank');
        el.setAttribute('rel', 'noopener noreferrer');
      }
      const style = el.getAttribute('style');
      if (style !== null) {
        const kept = safeStyle(style);
        if (kept) el.setAttribute('style', kept);
        else el.removeAttribute('style');
      }
      if (el.tagName === 'IMG' && !isInlineImage(el.getAttribute('src') ?? '')) {
        el.setAttribute('data-remote-src', el.getAttribute('src') ?? '');
        el.removeAttribute('src');
      }
    });
  }
  const fragment = DOMPurify.sanitize(html, { FORBID_TAGS, FORBID_ATTR, RETURN_DOM_FRAGMENT: true }) as DocumentFragment;
  // A remote image shows as a link to it, which nothing fetches before a click.
  for (const img of Array.from(fragment.querySelectorAll('img[data-remote-src]'))) {
    const src = img.getAttribute('data-remote-src') ?? '';
    const label = img.getAttribute('alt') || img.getAttribute('title') || '图片';
    const replacement = document.createElement(/^https?:\/\//i.test(src) ? 'a' : 'span');
    replacement.className = 'remote-image';
    replacement.textContent = `[图片：${label}]`;
    if (replacement.tagName === 'A') {
      replacement.setAttribute('href', src);
      replacement.setAttribute('target', '_blank');
      replacement.setAttribute('rel', 'noopener noreferrer');
      replacement.setAttribute('title', src);
    }
    img.replaceWith(replacement);
  }
  const holder = document.createElement('div');
  holder.appendChild(fragment);
  return holder.innerHTML;
}

export function renderMarkdown(source: string): string {
  return purify(md.render(source));
}

// ?render=naive renders a whole reply on every change: the benchmark's baseline.
export const naiveRender = typeof location !== 'undefined' && new URLSearchParams(location.search).get('render') === 'naive';
