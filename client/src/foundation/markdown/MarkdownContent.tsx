// Markdown display of summaries, list excerpts and chat answers (CommonMark + GitHub extensions).
// HTML in the text is parsed and then filtered by an allow-list: what the service or a model
// writes can format text but can never run, load or submit anything.
import { type ComponentProps, memo } from 'react';
import ReactMarkdown, { type Components } from 'react-markdown';
import rehypeRaw from 'rehype-raw';
import rehypeSanitize, { defaultSchema, type Options as SanitizeSchema } from 'rehype-sanitize';
import remarkGfm from 'remark-gfm';
import { toast } from 'sonner';
import { t } from '@/i18n';
import { isHost, openExternal } from '../host';
import { log } from '../log';

const NUMERIC_CODES = [45, 33, 42, 47, 92, 91, 93, 40, 41, 35, 58, 43, 34, 39, 96, 36, 95];

/** Replaces the backslash-escaped entity forms the service writes into markdown. */
export function unescapeEntities(text: string): string {
  let s = text;
  for (const name of ['nbsp', 'ensp', 'emsp']) s = s.split(`\\&${name};`).join(' ');
  for (const code of [62, 60]) s = s.split(`\\&\\#${code};`).join(String.fromCharCode(code));
  s = s.split('\\&sim;').join('~');
  for (const code of NUMERIC_CODES) s = s.split(`\\&\\#${code};`).join(String.fromCharCode(code));
  return s;
}

/**
 * GitHub's allow-list (no scripts, frames, forms, objects, styles, event handlers; links only
 * to http(s), mailto and the like), plus the history panel's search mark. Elements whose text
 * is code or markup, not prose, are dropped with their content.
 */
export const markdownSchema: SanitizeSchema = {
  ...defaultSchema,
  tagNames: [...(defaultSchema.tagNames ?? []), 'mark'],
  attributes: {
    ...defaultSchema.attributes,
    mark: [['className', 'search-mark']],
  },
  strip: [
    ...(defaultSchema.strip ?? []),
    'style',
    'iframe',
    'object',
    'embed',
    'template',
    'noscript',
    'textarea',
  ],
};

interface HastNode {
  type: string;
  value?: string;
  children?: HastNode[];
}

/** Turns HTML in the text into literal text, so an answer shows what was written without running it. */
function rehypeRawAsText() {
  const walk = (node: HastNode) => {
    for (const child of node.children ?? []) {
      if (child.type === 'raw') child.type = 'text';
      else walk(child);
    }
  };
  return walk;
}

/**
 * Links go to the system browser: the host refuses to navigate its window away from the app, and
 * a browser tab would lose the page's state. Links within the text (#…) stay in place.
 */
function ExternalLink({ node: _node, href, children, ...rest }: ComponentProps<'a'> & { node?: unknown }) {
  if (!href || href.startsWith('#'))
    return (
      <a href={href} {...rest}>
        {children}
      </a>
    );
  return (
    <a
      {...rest}
      href={href}
      target="_blank"
      rel="noopener noreferrer"
      onClick={(event) => {
        if (!isHost()) return;
        event.preventDefault();
        openExternal(href).catch((error) => {
          log.error('Cannot open the link:', error);
          toast.error(t('common.link-open-failed'));
        });
      }}
    >
      {children}
    </a>
  );
}

const components: Components = { a: ExternalLink };

const remarkPlugins = [remarkGfm];
const withHtml = [rehypeRaw, [rehypeSanitize, markdownSchema]] as never;
const withoutHtml = [[rehypeSanitize, markdownSchema]] as never;
const htmlAsText = [rehypeRawAsText, [rehypeSanitize, markdownSchema]] as never;
const plugins = { allow: withHtml, skip: withoutHtml, text: htmlAsText };

export const MarkdownContent = memo(function MarkdownContent({
  content,
  className,
  html = 'allow',
  'data-testid': testId,
}: {
  content: string;
  className?: string;
  /** HTML in the text: kept through the allow-list, left out, or shown as literal text. */
  html?: 'allow' | 'skip' | 'text';
  'data-testid'?: string;
}) {
  return (
    <div
      className={`[&_mark.search-mark]:bg-transparent [&_mark.search-mark]:text-accent-text ${className ?? ''}`}
      data-testid={testId}
    >
      <ReactMarkdown
        remarkPlugins={remarkPlugins}
        rehypePlugins={plugins[html]}
        skipHtml={html === 'skip'}
        components={components}
      >
        {unescapeEntities(content)}
      </ReactMarkdown>
    </div>
  );
});
