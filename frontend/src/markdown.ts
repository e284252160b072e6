// Markdown to safe HTML: GitHub-style tables, strike-through and links,
// single line breaks kept, and everything active removed afterwards.

import DOMPurify from 'dompurify';
import MarkdownIt from 'markdown-it';

const md = new MarkdownIt({ html: true, linkify: true, breaks: true });

let hooked = false;
function purify(html: string): string {
  if (!hooked) {
    hooked = true;
    // Links open outside the page instead of replacing it.
    DOMPurify.addHook('afterSanitizeAttributes', (node) => {
      if (node.tagName === 'A' && node.getAttribute('href')) {
        node.setAttribute('target', '_blank');
        node.setAttribute('rel', 'noopener noreferrer');
      }
    });
  }
  return DOMPurify.sanitize(html, { FORBID_TAGS: ['style', 'form', 'input', 'button', 'textarea', 'select'] });
}

export function renderMarkdown(source: string): string {
  return purify(md.render(source));
}

// ?render=naive renders a whole reply on every change: the benchmark's baseline.
export const naiveRender = typeof location !== 'undefined' && new URLSearchParams(location.search).get('render') === 'naive';
