import { render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { MarkdownContent, unescapeEntities } from './MarkdownContent';

describe('unescapeEntities', () => {
  it.each([
    ['a\\&nbsp;b\\&ensp;c\\&emsp;d', 'a b c d'],
    ['\\&\\#60;b\\&\\#62;', '<b>'],
    ['\\&sim;5', '~5'],
    ['\\&\\#42;bold\\&\\#42;', '*bold*'],
    ['\\&\\#45;\\&\\#33;\\&\\#47;\\&\\#92;\\&\\#91;\\&\\#93;\\&\\#40;\\&\\#41;', '-!/\\[]()'],
    ['\\&\\#35;\\&\\#58;\\&\\#43;\\&\\#34;\\&\\#39;\\&\\#96;\\&\\#36;\\&\\#95;', '#:+"\'`$_'],
    // One kind after the other over the whole text: a backslash made by an earlier code does not
    // start a later form, while "&#60;" built from pieces is left as it is.
    ['\\&\\#92;&\\#42;', '\\&\\#42;'],
    ['&#60; \\&\\#99;', '&#60; \\&\\#99;'],
  ])('%s → %s', (input, out) => {
    expect(unescapeEntities(input)).toBe(out);
  });

  it('shows an escaped asterisk in an answer as "*"', () => {
    const { container } = render(<MarkdownContent content={'2 \\&\\#42; 3'} html="text" />);
    expect(container.textContent).toBe('2 * 3');
  });
});

describe('MarkdownContent with hostile HTML', () => {
  const vectors: [string, string][] = [
    ['script', '<script>window.__pwned = 1</script>'],
    ['iframe srcdoc', '<iframe srcdoc="<script>parent.__pwned=1</script>"></iframe>'],
    ['iframe src', '<iframe src="https://evil.example/"></iframe>'],
    ['form', '<form action="https://evil.example/"><input name="q"><button>Go</button></form>'],
    ['object', '<object data="https://evil.example/x.swf"></object>'],
    ['embed', '<embed src="https://evil.example/x">'],
    ['style', '<style>body { display: none }</style>'],
    ['event handler', '<img src="x" onerror="window.__pwned = 1">'],
    ['svg onload', '<svg onload="window.__pwned=1"><circle r="1"/></svg>'],
    ['javascript link (html)', '<a href="javascript:alert(1)">click</a>'],
    ['javascript link (markdown)', '[click](javascript:alert(1))'],
    ['data link', '<a href="data:text/html,<script>alert(1)</script>">click</a>'],
    ['data image', '![x](data:image/svg+xml;base64,PHN2Zz48L3N2Zz4=)'],
    ['meta refresh', '<meta http-equiv="refresh" content="0;url=https://evil.example/">'],
    ['base', '<base href="https://evil.example/">'],
    ['link stylesheet', '<link rel="stylesheet" href="https://evil.example/x.css">'],
    ['inline style', '<p style="background:url(https://evil.example/t.png)">x</p>'],
  ];

  it.each(vectors)('%s is gone in every mode', (_name, html) => {
    for (const mode of ['allow', 'skip', 'text'] as const) {
      const { container, unmount } = render(
        <MarkdownContent content={`Before\n\n${html}\n\nAfter`} html={mode} />,
      );
      const dangerous = container.querySelectorAll(
        'script, iframe, form, input:not([type="checkbox"][disabled]), button, object, embed, style, svg, meta, base, link, [style], [onerror], [onload], [srcdoc]',
      );
      expect(dangerous).toHaveLength(0);
      for (const a of container.querySelectorAll('a'))
        expect(a.getAttribute('href') ?? '').not.toMatch(/^(javascript|data):/i);
      for (const img of container.querySelectorAll('img'))
        expect(img.getAttribute('src') ?? '').not.toMatch(/^data:/i);
      expect(container.textContent).toContain('After');
      unmount();
    }
    expect((window as { __pwned?: number }).__pwned).toBeUndefined();
  });

  it('keeps the search mark and ordinary markdown, and leaves out HTML where asked', () => {
    const md =
      '## Plan\n\n- [x] done\n- ~~old~~ new\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\nSee https://example.com and <mark class="search-mark">budget</mark> <b>bold</b>';
    const { container } = render(<MarkdownContent content={md} />);
    expect(container.querySelector('h2')?.textContent).toBe('Plan');
    expect(container.querySelector('input[type="checkbox"]')).not.toBeNull();
    expect(container.querySelector('del')?.textContent).toBe('old');
    expect(container.querySelector('table td')?.textContent).toBe('1');
    expect(container.querySelector('a')?.getAttribute('href')).toBe('https://example.com');
    expect(container.querySelector('mark.search-mark')?.textContent).toBe('budget');
    expect(container.querySelector('b')?.textContent).toBe('bold');

    // Left out by the parser, so text that only looks like a tag stays (a regex would eat "<2 and 3>").
    const skipped = render(<MarkdownContent content={'a<b>c</b> and 1<2 and 3>2'} html="skip" />).container;
    expect(skipped.querySelector('b')).toBeNull();
    expect(skipped.textContent).toBe('ac and 1<2 and 3>2');
    const literal = render(<MarkdownContent content={'<b>x</b>'} html="text" />).container;
    expect(literal.querySelector('b')).toBeNull();
    expect(literal.textContent).toBe('<b>x</b>');
  });
});

describe('links', () => {
  afterEach(() => {
    delete window.__LEXORA__;
  });

  it('a plain click opens the link in the system browser inside the host', async () => {
    const invoke = vi.fn(async () => undefined);
    window.__LEXORA__ = { invoke: invoke as never, listen: (() => () => {}) as never };
    const { container } = render(
      <MarkdownContent content="See [the plan](https://example.com/plan) and [notes](#notes)." />,
    );
    const [external, local] = container.querySelectorAll('a');
    const click = new MouseEvent('click', { bubbles: true, cancelable: true });
    external.dispatchEvent(click);
    expect(click.defaultPrevented).toBe(true);
    expect(invoke).toHaveBeenCalledWith('plugin:opener|open_url', { url: 'https://example.com/plan' });
    expect(local.getAttribute('target')).toBeNull();
  });

  it('in a browser the link opens in a new tab, leaving the app where it is', () => {
    const { container } = render(<MarkdownContent content="[the plan](https://example.com/plan)" />);
    const a = container.querySelector('a') as HTMLAnchorElement;
    expect(a.target).toBe('_blank');
    expect(a.rel).toContain('noopener');
  });
});
